/*
 * Loads a CLAP plugin from a shared library, feeds it MIDI, collects its stereo output and moves
 * its state in and out as bytes. openClapHost comes first and closeClapHost last; between them
 * state can be saved or loaded and renderClap called repeatedly, the first render activating the
 * plugin. The event and stream callbacks find their data through the ctx pointer of the struct
 * they are given. ClapHost has to stay at one address while open, because the plugin is given a
 * pointer into it.
 */
#include "clap_host.h"

#include <algorithm>
#include <cstring>

#include "clap/events.h"
#include "clap/ext/latency.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/plugin-factory.h"
#include "clap/process.h"
#include "clap/stream.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace zorvi {

namespace {

void* openLibrary(const std::string& path, std::string& error) {
#ifdef _WIN32
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) error = path + ": cannot load (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void*>(module);
#else
    // Kept loaded to the end of the process (see lv2_host.cpp).
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library == nullptr) error = dlerror();
    return library;
#endif
}

void* findSymbol(void* library, const char* name) {
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

void closeLibrary(void* library) {
#ifdef _WIN32
    FreeLibrary(reinterpret_cast<HMODULE>(library));
#else
    // The library was opened with RTLD_NODELETE, so this gives up the handle and leaves the code
    // mapped.
    dlclose(library);
#endif
}

// Serves the callbacks that take just the host: restart, process and main-thread requests, latency
// changes and parameter flushes. It does nothing, so a plugin that requests on_main_thread does
// not get that call.
void CLAP_ABI hostRequest(const clap_host_t*) {}
void CLAP_ABI paramsRescan(const clap_host_t*, clap_param_rescan_flags) {}
void CLAP_ABI paramsClear(const clap_host_t*, clap_id, clap_param_clear_flags) {}

// What the plugin may tell its host: that its latency or its parameters
// changed. This host takes note of neither.
const clap_host_latency_t kHostLatency{hostRequest};
const clap_host_params_t kHostParams{paramsRescan, paramsClear, hostRequest};

// Compared by content, since the plugin's id string can lie in its own module. Null tells the
// plugin that the host lacks the extension.
const void* CLAP_ABI hostExtension(const clap_host_t*, const char* id) {
    if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &kHostLatency;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &kHostParams;
    return nullptr;
}

struct EventList {
    std::vector<clap_event_midi_t> events;
};

uint32_t CLAP_ABI eventCount(const clap_input_events_t* list) {
    return uint32_t(static_cast<const EventList*>(list->ctx)->events.size());
}

// The header is the event's first member, so the plugin can cast back to the whole event. The
// pointer holds until the list changes, which renderClap does between process calls. index must be
// below eventCount.
const clap_event_header_t* CLAP_ABI eventAt(const clap_input_events_t* list, uint32_t index) {
    return &static_cast<const EventList*>(list->ctx)->events[index].header;
}

bool CLAP_ABI ignoreEvent(const clap_output_events_t*, const clap_event_header_t*) { return true; }

struct ByteStream {
    std::vector<uint8_t>* bytes;
    size_t at;
};

// Gives what is left when less than size remains, and 0 at the end, which CLAP reads as end of
// stream. With 10 bytes and at = 8, a request for 4 returns 2 and the next returns 0.
int64_t CLAP_ABI readStream(const clap_istream_t* stream, void* buffer, uint64_t size) {
    ByteStream& s = *static_cast<ByteStream*>(stream->ctx);
    const size_t n = std::min<size_t>(size_t(size), s.bytes->size() - s.at);
    std::memcpy(buffer, s.bytes->data() + s.at, n);
    s.at += n;
    return int64_t(n);
}

int64_t CLAP_ABI writeStream(const clap_ostream_t* stream, const void* buffer, uint64_t size) {
    ByteStream& s = *static_cast<ByteStream*>(stream->ctx);
    const uint8_t* b = static_cast<const uint8_t*>(buffer);
    s.bytes->insert(s.bytes->end(), b, b + size);
    return int64_t(size);
}

const clap_plugin_state_t* stateExtension(ClapHost& host, std::string& error) {
    auto state =
        static_cast<const clap_plugin_state_t*>(host.plugin->get_extension(host.plugin, CLAP_EXT_STATE));
    if (state == nullptr) error = "the plugin has no state extension";
    return state;
}

}  // namespace

bool openClapHost(ClapHost& host, const std::string& path, uint32_t rate, uint32_t block,
                  std::string& error) {
    host.rate = rate;
    host.block = block;
    host.library = openLibrary(path, error);
    if (host.library == nullptr) return false;
    host.entry = static_cast<const clap_plugin_entry_t*>(findSymbol(host.library, "clap_entry"));
    if (host.entry == nullptr || !clap_version_is_compatible(host.entry->clap_version)) {
        error = path + ": no compatible clap_entry";
        return false;
    }
    if (!host.entry->init(path.c_str())) {
        // closeClapHost calls deinit on a non-null entry; clearing it keeps deinit from following
        // a failed init.
        host.entry = nullptr;
        error = path + ": its entry refuses to start";
        return false;
    }
    auto factory = static_cast<const clap_plugin_factory_t*>(host.entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (factory == nullptr || factory->get_plugin_count(factory) == 0) {
        error = path + ": no plugin factory";
        return false;
    }
    const clap_plugin_descriptor_t* descriptor = factory->get_plugin_descriptor(factory, 0);
    host.host = clap_host_t{CLAP_VERSION, &host,         "zorvi-clap-host", "Zorvi",     "",
                            "1",          hostExtension, hostRequest,       hostRequest, hostRequest};
    host.plugin = factory->create_plugin(factory, &host.host, descriptor->id);
    if (host.plugin == nullptr || !host.plugin->init(host.plugin)) {
        error = path + ": cannot make the plugin";
        return false;
    }
    return true;
}

// Goes backwards through the start-up: stop, deactivate, destroy, deinit, unload. The library
// comes last because the functions called before it live in it.
void closeClapHost(ClapHost& host) {
    if (host.plugin != nullptr) {
        if (host.active) {
            host.plugin->stop_processing(host.plugin);
            host.plugin->deactivate(host.plugin);
        }
        host.plugin->destroy(host.plugin);
    }
    if (host.entry != nullptr) host.entry->deinit();
    if (host.library != nullptr) closeLibrary(host.library);
    host = ClapHost{};
}

// After a failed save, state has lost its old content and may hold part of the new.
bool saveClapState(ClapHost& host, std::vector<uint8_t>& state, std::string& error) {
    const clap_plugin_state_t* ext = stateExtension(host, error);
    if (ext == nullptr) return false;
    state.clear();
    ByteStream s{&state, 0};
    const clap_ostream_t stream{&s, writeStream};
    if (!ext->save(host.plugin, &stream)) {
        error = "the plugin cannot save its state";
        return false;
    }
    return true;
}

bool loadClapState(ClapHost& host, const std::vector<uint8_t>& state, std::string& error) {
    const clap_plugin_state_t* ext = stateExtension(host, error);
    if (ext == nullptr) return false;
    // ByteStream points to a non-const vector, so the const input is copied first.
    std::vector<uint8_t> copy = state;
    ByteStream s{&copy, 0};
    const clap_istream_t stream{&s, readStream};
    if (!ext->load(host.plugin, &stream)) {
        error = "the plugin refuses the state";
        return false;
    }
    return true;
}

// Builds a saved state by hand: a begin mark, key and value pairs and an end mark, each string
// ended by NUL, then one closing byte. Keys and values must hold no NUL themselves, or the strings
// after it would shift.
std::vector<uint8_t> clapStateWith(const std::vector<std::pair<std::string, std::string>>& values) {
    std::string s = std::string("__dpf_state_begin__") + '\0';
    for (const auto& [key, value] : values) s += key + '\0' + value + '\0';
    s += std::string("__dpf_state_end__") + '\0';
    std::vector<uint8_t> bytes(s.begin(), s.end());
    bytes.push_back(0xFE);
    return bytes;
}

// midi has to be in frame order, since collecting stops at the first message beyond the block, and
// host.block must be above zero for done to advance. The plugin stays active afterwards, so a
// later call continues with it while steady_time restarts at 0.
bool renderClap(ClapHost& host, const std::vector<TimedMessage>& midi, uint64_t frames,
                std::vector<float>& out, std::string& error) {
    if (!host.active) {
        if (!host.plugin->activate(host.plugin, double(host.rate), 1, host.block) ||
            !host.plugin->start_processing(host.plugin)) {
            error = "the plugin cannot start processing";
            return false;
        }
        host.active = true;
    }
    std::vector<float> left(host.block), right(host.block);
    float* channels[2] = {left.data(), right.data()};
    clap_audio_buffer_t output{channels, nullptr, 2, 0, 0};
    EventList list;
    const clap_input_events_t inEvents{&list, eventCount, eventAt};
    const clap_output_events_t outEvents{nullptr, ignoreEvent};
    out.assign(2 * frames, 0.0f);
    size_t next = 0;
    for (uint64_t done = 0; done < frames;) {
        const uint32_t n = uint32_t(std::min<uint64_t>(host.block, frames - done));
        list.events.clear();
        // With 512-frame blocks and done = 512, a message at frame 700 gets time 188 and one at
        // 1024 waits for the next block. A message behind done gets time 0.
        for (; next < midi.size() && midi[next].frame < done + n; ++next) {
            const TimedMessage& m = midi[next];
            clap_event_midi_t e{};
            e.header = {sizeof(clap_event_midi_t), uint32_t(m.frame > done ? m.frame - done : 0),
                        CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
            e.port_index = 0;
            std::memcpy(e.data, m.bytes, 3);
            list.events.push_back(e);
        }
        clap_process_t process{};
        process.steady_time = int64_t(done);
        process.frames_count = n;
        process.audio_outputs = &output;
        process.audio_outputs_count = 1;
        process.in_events = &inEvents;
        process.out_events = &outEvents;
        if (host.plugin->process(host.plugin, &process) == CLAP_PROCESS_ERROR) {
            error = "the plugin's process failed";
            return false;
        }
        // Interleaves the two channels: frame 3 goes to out[6] and out[7]. If a later block fails,
        // the frames from there on keep the zeros of the assign above.
        for (uint32_t i = 0; i < n; ++i) {
            out[2 * (done + i)] = left[i];
            out[2 * (done + i) + 1] = right[i];
        }
        done += n;
    }
    return true;
}

}  // namespace zorvi
