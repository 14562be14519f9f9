// A first-in first-out hand-over between threads. A closed channel delivers
// what it still holds and then nothing; a cancelled one delivers nothing and
// wakes every waiter at once.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

namespace zorvi {

template <typename T>
struct Channel {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> items;
    bool closed = false;
    bool cancelled = false;
};

template <typename T>
void push(Channel<T>& channel, T item) {
    {
        std::lock_guard<std::mutex> lock(channel.mutex);
        channel.items.push_back(std::move(item));
    }
    channel.changed.notify_one();
}

// Waits for an item. False once the channel is closed and empty, or cancelled.
template <typename T>
bool pop(Channel<T>& channel, T& item) {
    std::unique_lock<std::mutex> lock(channel.mutex);
    channel.changed.wait(lock, [&] { return channel.cancelled || channel.closed || !channel.items.empty(); });
    if (channel.cancelled || channel.items.empty()) return false;
    item = std::move(channel.items.front());
    channel.items.pop_front();
    return true;
}

template <typename T>
void close(Channel<T>& channel) {
    {
        std::lock_guard<std::mutex> lock(channel.mutex);
        channel.closed = true;
    }
    channel.changed.notify_all();
}

template <typename T>
void cancel(Channel<T>& channel) {
    {
        std::lock_guard<std::mutex> lock(channel.mutex);
        channel.cancelled = true;
    }
    channel.changed.notify_all();
}

}  // namespace zorvi
