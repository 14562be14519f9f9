/*
 * Runs one LV2 plugin through lilv, without a realtime thread: it loads the bundle, offers the
 * host features, connects a buffer to the ports and renders block by block. Everything hangs on
 * one Lv2Host, whose URI table serves the plugin, lilv and the host code alike, so equal URIs
 * always meet as equal numbers. In a render, path properties and MIDI become events in the input
 * sequence, the plugin runs, its queued work is done on the same thread, and the audio is copied
 * out. State can be restored from a bare design text or from a full lilv state string. A host must
 * be opened before the other calls and closed last.
 */
#include "lv2_host.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zorvi {

namespace {

// Size of an event buffer including the leading atom header. Capacities passed to LV2 leave out
// that 8-byte header, giving 65528.
constexpr size_t kEventBytes = 65536;

LV2_URID mapCallback(LV2_URID_Map_Handle handle, const char* uri) {
    return mapUri(*static_cast<Lv2Host*>(handle), uri);
}

// Ids start at 1, so id n lives at uris[n - 1]; 0 and ids never handed out give null.
const char* unmapCallback(LV2_URID_Unmap_Handle handle, LV2_URID urid) {
    const Lv2Host& host = *static_cast<Lv2Host*>(handle);
    return urid >= 1 && urid <= host.uris.size() ? host.uris[urid - 1].c_str() : nullptr;
}

// Called by the plugin from inside run. The bytes are copied because the plugin's data need not
// stay valid after this returns, and doWork handles them later.
LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    static_cast<Lv2Host*>(handle)->work.emplace_back(bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
}

// Answers from the worker are accepted and dropped; nothing is passed on to the plugin's
// work_response.
LV2_Worker_Status ignoreResponse(LV2_Worker_Respond_Handle, uint32_t, const void*) {
    return LV2_WORKER_SUCCESS;
}

// Performs the queued jobs in the order they were scheduled, on the calling thread. That makes a
// render repeatable, as a job is always finished before the next block starts. Without a worker
// interface the queue is just emptied.
void doWork(Lv2Host& host) {
    auto worker = static_cast<const LV2_Worker_Interface*>(
        lilv_instance_get_extension_data(host.instance, LV2_WORKER__interface));
    for (const std::vector<uint8_t>& w : host.work) {
        if (worker != nullptr)
            worker->work(lilv_instance_get_handle(host.instance), ignoreResponse, nullptr, uint32_t(w.size()),
                         w.data());
    }
    host.work.clear();
}

// Lilv calls this while saving, to ask for a port's value by symbol. The pointer returned leads
// into host.controls, and an unknown symbol or a port that is not a control input gives null with
// size and type 0.
const void* portValue(const char* symbol, void* data, uint32_t* size, uint32_t* type) {
    Lv2Host& host = *static_cast<Lv2Host*>(data);
    const LilvNode* name = nullptr;
    for (uint32_t i = 0; i < host.controls.size(); ++i) {
        if (!host.isControlInput[i]) continue;
        name = lilv_port_get_symbol(host.plugin, lilv_plugin_get_port_by_index(host.plugin, i));
        if (std::strcmp(lilv_node_as_string(name), symbol) == 0) {
            *size = sizeof(float);
            *type = mapUri(host, LV2_ATOM__Float);
            return &host.controls[i];
        }
    }
    *size = 0;
    *type = 0;
    return nullptr;
}

// The counterpart of portValue during a restore. It writes into the float the port is already
// connected to, so the plugin sees the new value at its next run without being reconnected. Values
// that are not a single float are ignored.
void setPortValue(const char* symbol, void* data, const void* value, uint32_t size, uint32_t type) {
    Lv2Host& host = *static_cast<Lv2Host*>(data);
    if (size != sizeof(float) || type != mapUri(host, LV2_ATOM__Float)) return;
    for (uint32_t i = 0; i < host.controls.size(); ++i) {
        const LilvNode* name =
            lilv_port_get_symbol(host.plugin, lilv_plugin_get_port_by_index(host.plugin, i));
        if (host.isControlInput[i] && std::strcmp(lilv_node_as_string(name), symbol) == 0)
            std::memcpy(&host.controls[i], value, sizeof(float));
    }
}

// Handed to the plugin's restore as an opaque handle. Both pointers are borrowed and must stay
// valid until restore returns.
struct DesignRetrieve {
    Lv2Host* host;
    const std::string* toml;
};

// Plays the part of a stored state with one entry, the design text; other keys give null. The size
// counts the terminating zero, as an LV2 string atom requires, so "abc" is reported as 4 bytes.
const void* retrieveDesign(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                           uint32_t* flags) {
    DesignRetrieve& r = *static_cast<DesignRetrieve*>(handle);
    if (key != mapUri(*r.host, "urn:zorvi:synth#design")) return nullptr;
    *size = r.toml->size() + 1;
    *type = mapUri(*r.host, LV2_ATOM__String);
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return r.toml->c_str();
}

}  // namespace

// Finds or assigns the number for a URI. The id is taken after the push, so with three URIs known
// a new one gets 4 and sits at uris[3]. Entries must never be removed or reordered, because the
// plugin keeps the numbers it was given.
LV2_URID mapUri(Lv2Host& host, const char* uri) {
    auto found = host.ids.find(uri);
    if (found != host.ids.end()) return found->second;
    host.uris.push_back(uri);
    const LV2_URID id = LV2_URID(host.uris.size());
    host.ids.emplace(uri, id);
    return id;
}

// The host lives on the heap because the plugin and the feature structs keep pointers into it, so
// it must not be copied or moved once opened. On failure what was built so far is released, error
// is set and null is returned.
std::unique_ptr<Lv2Host> openLv2Host(const std::string& bundle, uint32_t rate, uint32_t block,
                                     std::string& error) {
    auto host = std::make_unique<Lv2Host>();
    Lv2Host& h = *host;
    h.rate = rate;
    h.block = block;
    h.world = lilv_world_new();
    std::string folder = bundle;
    // A bundle URI has to end in a slash for lilv to resolve the files inside it.
    if (folder.empty() || folder.back() != '/') folder += '/';
    LilvNode* bundleUri = lilv_new_file_uri(h.world, nullptr, folder.c_str());
    lilv_world_load_bundle(h.world, bundleUri);
    lilv_node_free(bundleUri);
    LilvNode* pluginUri = lilv_new_uri(h.world, kSynthUri);
    h.plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(h.world), pluginUri);
    lilv_node_free(pluginUri);
    if (h.plugin == nullptr) {
        error = bundle + ": no " + kSynthUri + " in it";
        closeLv2Host(h);
        return nullptr;
    }

    // The binary stays loaded for the rest of the process, as in hosts that
    // keep their plugins; unloaded, the leak check would count the records
    // the sanitizer keeps of its globals.
    char* binary = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_library_uri(h.plugin)), nullptr);
    if (binary != nullptr) dlopen(binary, RTLD_NOW | RTLD_NODELETE);
    lilv_free(binary);

    h.map = {&h, mapCallback};
    h.unmap = {&h, unmapCallback};
    h.schedule = {&h, scheduleWork};
    // The options below point at these two fields instead of holding values, so they have to be
    // set before instantiation and stay in place. Nominal and maximum length share one value; the
    // last block of a render may be shorter.
    h.blockLength = int32_t(block);
    h.rateOption = float(rate);
    const LV2_URID intType = mapUri(h, LV2_ATOM__Int);
    h.options[0] = {LV2_OPTIONS_INSTANCE, 0,       mapUri(h, LV2_BUF_SIZE__nominalBlockLength),
                    sizeof(int32_t),      intType, &h.blockLength};
    h.options[1] = {LV2_OPTIONS_INSTANCE, 0,       mapUri(h, LV2_BUF_SIZE__maxBlockLength),
                    sizeof(int32_t),      intType, &h.blockLength};
    h.options[2] = {LV2_OPTIONS_INSTANCE,
                    0,
                    mapUri(h, LV2_PARAMETERS__sampleRate),
                    sizeof(float),
                    mapUri(h, LV2_ATOM__Float),
                    &h.rateOption};
    // An option with key 0 and a null value ends the array, as the null pointer does for
    // featureList.
    h.options[3] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    h.features[0] = {LV2_URID__map, &h.map};
    h.features[1] = {LV2_URID__unmap, &h.unmap};
    h.features[2] = {LV2_OPTIONS__options, h.options};
    h.features[3] = {LV2_WORKER__schedule, &h.schedule};
    for (int i = 0; i < 4; ++i) h.featureList[i] = &h.features[i];
    h.featureList[4] = nullptr;

    h.instance = lilv_plugin_instantiate(h.plugin, double(rate), h.featureList);
    if (h.instance == nullptr) {
        error = "the plugin cannot be instantiated";
        closeLv2Host(h);
        return nullptr;
    }

    LilvNode* audio = lilv_new_uri(h.world, LV2_CORE__AudioPort);
    LilvNode* control = lilv_new_uri(h.world, LV2_CORE__ControlPort);
    LilvNode* atom = lilv_new_uri(h.world, LV2_ATOM__AtomPort);
    LilvNode* input = lilv_new_uri(h.world, LV2_CORE__InputPort);
    const uint32_t ports = lilv_plugin_get_num_ports(h.plugin);
    // Sized once, before any port is connected: the plugin is given the addresses of these
    // elements, and a later resize could leave it with dangling pointers. The same holds for the
    // audio and event buffers below.
    h.controls.assign(ports, 0.0f);
    h.isControlInput.assign(ports, false);
    std::vector<float> defaults(ports, 0.0f);
    lilv_plugin_get_port_ranges_float(h.plugin, nullptr, nullptr, defaults.data());
    h.left.assign(block, 0.0f);
    h.right.assign(block, 0.0f);
    h.eventsIn.assign(kEventBytes / 8, 0);
    h.eventsOut.assign(kEventBytes / 8, 0);
    uint32_t audioOuts = 0;
    for (uint32_t i = 0; i < ports; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(h.plugin, i);
        const bool in = lilv_port_is_a(h.plugin, port, input);
        void* buffer = nullptr;
        if (lilv_port_is_a(h.plugin, port, audio)) {
            // The first audio port met becomes left and a later one right. The count has already
            // gone up when the next line tests it, so 1 there means the first port.
            buffer = audioOuts++ == 0 ? h.left.data() : h.right.data();
            (audioOuts == 1 ? h.leftPort : h.rightPort) = i;
        } else if (lilv_port_is_a(h.plugin, port, atom)) {
            buffer = in ? h.eventsIn.data() : h.eventsOut.data();
            (in ? h.eventsInPort : h.eventsOutPort) = i;
        } else if (lilv_port_is_a(h.plugin, port, control)) {
            // Lilv reports a missing default as NaN, which must not reach the plugin as a control
            // value.
            h.controls[i] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
            h.isControlInput[i] = in;
            buffer = &h.controls[i];
        }
        // A port of none of the types above is connected to null.
        lilv_instance_connect_port(h.instance, i, buffer);
    }
    for (LilvNode* n : {audio, control, atom, input}) lilv_node_free(n);
    return host;
}

// Also cleans up a host that was only partly opened. The instance goes before the world, which
// owns the plugin description it was made from. Clearing both pointers makes a second call do
// nothing.
void closeLv2Host(Lv2Host& host) {
    if (host.instance != nullptr) {
        if (host.active) lilv_instance_deactivate(host.instance);
        lilv_instance_free(host.instance);
    }
    if (host.world != nullptr) lilv_world_free(host.world);
    host.instance = nullptr;
    host.world = nullptr;
}

// Calls the plugin's state interface directly, with retrieveDesign standing in for a saved state,
// so port values are not touched by the host here.
bool restoreLv2Design(Lv2Host& host, const std::string& toml, std::string& error) {
    auto state = static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(host.instance, LV2_STATE__interface));
    if (state == nullptr) {
        error = "the plugin has no state interface";
        return false;
    }
    DesignRetrieve r{&host, &toml};
    if (state->restore(lilv_instance_get_handle(host.instance), retrieveDesign, &r, 0, host.featureList) !=
        LV2_STATE_SUCCESS) {
        error = "the plugin refuses the state";
        return false;
    }
    return true;
}

// Returns the plugin's state and its control input values as Turtle text, or an empty string if
// lilv produces none. The text belongs to lilv's allocator, so it is copied before being freed.
std::string saveLv2State(Lv2Host& host) {
    LilvState* state = lilv_state_new_from_instance(
        host.plugin, host.instance, &host.map, nullptr, nullptr, nullptr, nullptr, portValue, &host,
        LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, host.featureList);
    char* text =
        lilv_state_to_string(host.world, &host.map, &host.unmap, state, "urn:zorvi:saved-state", nullptr);
    std::string result = text != nullptr ? text : "";
    lilv_free(text);
    lilv_state_free(state);
    return result;
}

// Port values come back through setPortValue and the rest goes to the plugin's own restore. True
// means that the text could be parsed.
bool restoreLv2State(Lv2Host& host, const std::string& text, std::string& error) {
    LilvState* state = lilv_state_new_from_string(host.world, &host.map, text.c_str());
    if (state == nullptr) {
        error = "lilv cannot read the state";
        return false;
    }
    lilv_state_restore(state, host.instance, setPortValue, &host, 0, host.featureList);
    lilv_state_free(state);
    return true;
}

// Just queues the change; the plugin receives it at the start of the next block rendered.
void setLv2PathProperty(Lv2Host& host, const std::string& property, const std::string& path) {
    host.pathProperties.emplace_back(property, path);
}

namespace {

// Sends each queued property as a patch:Set object holding the property's id and a path value.
// Clearing the queue afterwards means a property is sent once and not again in later blocks.
void appendPathProperties(Lv2Host& host, LV2_Atom_Sequence* sequence) {
    for (const auto& [property, path] : host.pathProperties) {
        // An event: its time, then the atom the forge writes.
        alignas(8) uint8_t raw[4096] = {};
        auto* event = reinterpret_cast<LV2_Atom_Event*>(raw);
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, &host.map);
        // The forge writes the atom right behind the 8-byte time stamp, so that raw as a whole
        // reads as one LV2_Atom_Event.
        lv2_atom_forge_set_buffer(&forge, raw + sizeof event->time, sizeof raw - sizeof event->time);
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_object(&forge, &frame, 0, mapUri(host, LV2_PATCH__Set));
        lv2_atom_forge_key(&forge, mapUri(host, LV2_PATCH__property));
        lv2_atom_forge_urid(&forge, mapUri(host, property.c_str()));
        lv2_atom_forge_key(&forge, mapUri(host, LV2_PATCH__value));
        lv2_atom_forge_path(&forge, path.c_str(), uint32_t(path.size()));
        lv2_atom_forge_pop(&forge, &frame);
        event->time.frames = 0;
        lv2_atom_sequence_append_event(sequence, uint32_t(kEventBytes - sizeof(LV2_Atom)), event);
    }
    host.pathProperties.clear();
}

}  // namespace

// Renders from frame 0 of midi on each call and replaces out, while the plugin stays active and
// carries its state over from an earlier call. The messages must be sorted by frame, and those at
// or past frames are not played.
void renderLv2(Lv2Host& host, const std::vector<TimedMessage>& midi, uint64_t frames,
               std::vector<float>& out) {
    if (!host.active) {
        lilv_instance_activate(host.instance);
        host.active = true;
    }
    const LV2_URID midiType = mapUri(host, LV2_MIDI__MidiEvent);
    const LV2_URID sequenceType = mapUri(host, LV2_ATOM__Sequence);
    const LV2_URID chunkType = mapUri(host, LV2_ATOM__Chunk);
    auto* in = reinterpret_cast<LV2_Atom_Sequence*>(host.eventsIn.data());
    auto* outEvents = reinterpret_cast<LV2_Atom_Sequence*>(host.eventsOut.data());
    out.assign(2 * frames, 0.0f);
    size_t next = 0;
    for (uint64_t done = 0; done < frames;) {
        // The last block takes what is left: 1000 frames at a block of 256 run as 256, 256, 256
        // and 232.
        const uint32_t n = uint32_t(std::min<uint64_t>(host.block, frames - done));
        in->atom.type = sequenceType;
        lv2_atom_sequence_clear(in);
        // These events carry time 0, so they go in before the MIDI to keep the sequence in time
        // order.
        appendPathProperties(host, in);
        for (; next < midi.size() && midi[next].frame < done + n; ++next) {
            // The MIDI bytes must directly follow the event header, because the append copies
            // header and body as one run of memory.
            struct {
                LV2_Atom_Event event;
                uint8_t bytes[8];
            } e{};
            // Event times count from the start of the block: message frame 600 in the block
            // starting at 512 gets 88. The comparison keeps the unsigned subtraction from
            // wrapping.
            e.event.time.frames = int64_t(midi[next].frame > done ? midi[next].frame - done : 0);
            e.event.body.size = midi[next].size;
            e.event.body.type = midiType;
            std::memcpy(e.bytes, midi[next].bytes, midi[next].size);
            lv2_atom_sequence_append_event(in, uint32_t(kEventBytes - sizeof(LV2_Atom)), &e.event);
        }
        // Before run, the output atom's size tells the plugin how much room it has. The plugin
        // overwrites size and type with what it wrote, so both are set again for each block.
        outEvents->atom.size = uint32_t(kEventBytes - sizeof(LV2_Atom));
        outEvents->atom.type = chunkType;
        lilv_instance_run(host.instance, n);
        // Must follow run, which fills the queue, and come before the next run, so that the
        // results are ready for the next block.
        doWork(host);
        for (uint32_t i = 0; i < n; ++i) {
            out[2 * (done + i)] = host.left[i];
            out[2 * (done + i) + 1] = host.right[i];
        }
        done += n;
    }
}

}  // namespace zorvi
