#include "platform/pulse/AudioSystemPulse.h"

#include "platform/pulse/AlsaCardStatus.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <pulse/pulseaudio.h>
#include <utility>

namespace mirn {

namespace {
struct Sink {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    std::map<std::string, std::string> properties;
    std::string activePort;
    std::uint32_t rate = 0;
};

std::map<std::string, std::string> propertiesOf(const pa_proplist* list) {
    std::map<std::string, std::string> properties;
    void* state = nullptr;
    while (const char* key = pa_proplist_iterate(list, &state))
        if (const char* value = pa_proplist_gets(list, key))
            properties.emplace(key, value);
    return properties;
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

std::optional<int> integerProperty(const Sink& sink, const char* key) {
    auto it = sink.properties.find(key);
    if (it == sink.properties.end())
        return std::nullopt;
    try {
        return std::stoi(it->second);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<alsa::PcmLocation> pcmBehind(const Sink& sink) {
    auto card = integerProperty(sink, "alsa.card");
    auto device = integerProperty(sink, "alsa.device");
    if (!card || !device)
        return std::nullopt;
    return alsa::PcmLocation{"/proc/asound", *card, *device};
}

// ALSA's name for the card ("CARD=" takes the id, or the index when the id is unreadable).
std::string cardName(int card) {
    std::ifstream idFile("/proc/asound/card" + std::to_string(card) + "/id");
    std::string id;
    if (idFile && std::getline(idFile, id) && !id.empty())
        return id;
    return std::to_string(card);
}
} // namespace

std::string sinkKind(const std::map<std::string, std::string>& properties,
                     const std::string& sinkName, const std::string& activePort) {
    auto property = [&](const char* key) {
        auto it = properties.find(key);
        return it == properties.end() ? std::string() : it->second;
    };
    std::string bus = property("device.bus");
    std::string api = property("device.api");
    if (bus == "bluetooth" || api == "bluez")
        return "bluetooth";
    if (api == "raop" || sinkName.rfind("raop", 0) == 0 ||
        contains(property("device.class"), "raop"))
        return "airplay";
    std::string profile = property("device.profile.name");
    if (contains(activePort, "hdmi") || contains(activePort, "displayport") ||
        contains(profile, "hdmi") || contains(property("device.form_factor"), "tv"))
        return "display";
    if (bus == "usb")
        return "usb";
    return "speaker";
}

namespace {

// How long a change asked of the server (the default output, a sink's suspension) may take before
// it counts as failed; the caller waits on the main thread no longer than this.
constexpr pa_usec_t changeDeadline = 1 * PA_USEC_PER_SEC;
// How long the constructor waits for the first list of outputs.
constexpr pa_usec_t firstListDeadline = 1 * PA_USEC_PER_SEC;
// Reconnection back-off: from the first to the longest wait between attempts.
constexpr pa_usec_t firstRetry = 250 * PA_USEC_PER_MSEC;
constexpr pa_usec_t longestRetry = 2 * PA_USEC_PER_SEC;
// While connected the outputs and the default are also read again this often. PipeWire's
// PulseAudio server does not always tell a connected client of a default chosen elsewhere (seen
// under load: new clients read the new default, a client connected before never heard of it).
constexpr pa_usec_t rereadInterval = 2 * PA_USEC_PER_SEC;

// What the main thread shows of the server: read without waiting on it.
struct Model {
    bool ready = false;
    std::vector<Sink> sinks;
    std::string defaultSink;

    // What a listener sees changed: the outputs, their names or the default.
    bool looksLike(const Model& other) const {
        if (ready != other.ready || defaultSink != other.defaultSink ||
            sinks.size() != other.sinks.size())
            return false;
        for (std::size_t i = 0; i < sinks.size(); ++i)
            if (sinks[i].index != other.sinks[i].index || sinks[i].name != other.sinks[i].name ||
                sinks[i].description != other.sinks[i].description)
                return false;
        return true;
    }
};

} // namespace

// The client runs on libpulse's own thread: it connects (again, with a bounded back-off, whenever
// the server goes or is not there yet), follows the server's events and keeps the model fresh.
// The main thread reads the model under a mutex and waits only for changes it asks for, each
// with a deadline.
struct AudioSystemPulse::Connection {
    MainQueue& mainQueue;
    std::string applicationName;
    pa_threaded_mainloop* loop = nullptr;
    pa_mainloop_api* api = nullptr;
    // Loop thread (or under the loop lock) only.
    pa_context* context = nullptr;
    pa_time_event* retry = nullptr;
    pa_time_event* reread = nullptr;
    pa_usec_t nextRetry = firstRetry;
    bool refreshing = false;
    bool refreshAgain = false;
    Model pending;
    int pendingParts = 0;

    mutable std::mutex modelMutex;
    Model model;
    std::mutex handlerMutex;
    std::shared_ptr<std::function<void()>> handler;

    Connection(MainQueue& queue, std::string name)
        : mainQueue(queue), applicationName(std::move(name)) {}

    // Reads the model under its lock.
    template <typename Read> auto read(Read what) const {
        std::lock_guard lock(modelMutex);
        return what(model);
    }

    std::optional<Sink> sink(std::uint32_t id) const {
        return read([id](const Model& model) -> std::optional<Sink> {
            for (const auto& sink : model.sinks)
                if (sink.index == id)
                    return sink;
            return std::nullopt;
        });
    }

    // Loop thread: a new model; the listener hears of it when it looks different.
    void publish(Model next) {
        bool changed = false;
        {
            std::lock_guard lock(modelMutex);
            changed = !model.looksLike(next);
            model = std::move(next);
        }
        pa_threaded_mainloop_signal(loop, 0);
        if (changed)
            notify();
    }

    void notify() {
        std::weak_ptr<std::function<void()>> current;
        {
            std::lock_guard lock(handlerMutex);
            current = handler;
        }
        mainQueue.post([current] {
            if (auto handler = current.lock())
                (*handler)();
        });
    }

    // --- loop thread ---

    void connect() {
        context = pa_context_new(api, applicationName.c_str());
        pa_context_set_state_callback(
            context,
            [](pa_context*, void* data) { static_cast<Connection*>(data)->stateChanged(); }, this);
        pa_context_set_subscribe_callback(
            context,
            [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* data) {
                static_cast<Connection*>(data)->refresh();
            },
            this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            lost();
    }

    void stateChanged() {
        auto state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) {
            nextRetry = firstRetry;
            rereadLater();
            if (auto* operation = pa_context_subscribe(
                    context,
                    static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                        PA_SUBSCRIPTION_MASK_SERVER),
                    nullptr, nullptr))
                pa_operation_unref(operation);
            refresh();
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            lost();
        }
        pa_threaded_mainloop_signal(loop, 0);
    }

    // The server went (or never came): no outputs until it is back; try again after a while.
    void lost() {
        dropContext();
        refreshing = refreshAgain = false;
        publish(Model{});
        if (retry)
            return;
        retry = timer(
            nextRetry,
            [](pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* data) {
                auto& self = *static_cast<Connection*>(data);
                api->time_free(event);
                self.retry = nullptr;
                self.connect();
            },
            this);
        nextRetry = std::min(nextRetry * 2, longestRetry);
    }

    // Reads the model again after `rereadInterval`, and so on while connected.
    void rereadLater() {
        if (reread)
            return;
        reread = timer(
            rereadInterval,
            [](pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* data) {
                auto& self = *static_cast<Connection*>(data);
                api->time_free(event);
                self.reread = nullptr;
                if (!self.context)
                    return;
                self.refresh();
                self.rereadLater();
            },
            this);
    }

    // Lets go of the connection, its callbacks first.
    void dropContext() {
        if (reread)
            api->time_free(std::exchange(reread, nullptr));
        if (!context)
            return;
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }

    // Reads the sinks and the default afresh; one read at a time, another after it when events
    // came meanwhile.
    void refresh() {
        if (!context || pa_context_get_state(context) != PA_CONTEXT_READY)
            return;
        if (refreshing) {
            refreshAgain = true;
            return;
        }
        refreshing = true;
        pending = Model{true, {}, {}};
        pendingParts = 2;
        auto* sinks = pa_context_get_sink_info_list(
            context,
            [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                auto& self = *static_cast<Connection*>(data);
                if (eol == 0 && info)
                    self.pending.sinks.push_back(sinkOf(*info));
                else
                    self.partDone();
            },
            this);
        auto* server = pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* info, void* data) {
                auto& self = *static_cast<Connection*>(data);
                if (info && info->default_sink_name)
                    self.pending.defaultSink = info->default_sink_name;
                self.partDone();
            },
            this);
        for (auto* operation : {sinks, server})
            if (operation)
                pa_operation_unref(operation);
            else
                partDone();
    }

    void partDone() {
        if (--pendingParts > 0)
            return;
        refreshing = false;
        publish(std::move(pending));
        if (std::exchange(refreshAgain, false))
            refresh();
    }

    static Sink sinkOf(const pa_sink_info& info) {
        return {info.index,
                info.name ? info.name : "",
                info.description ? info.description : "",
                propertiesOf(info.proplist),
                info.active_port && info.active_port->name ? info.active_port->name : "",
                info.sample_spec.rate};
    }

    // --- main thread ---

    // Runs one change on the server and waits for its answer, no longer than `changeDeadline`:
    // false when it failed, timed out or there is no server.
    template <typename Start> bool change(Start start) {
        struct Outcome {
            Connection* connection;
            bool answered = false;
            bool success = false;
        } outcome{this};
        pa_threaded_mainloop_lock(loop);
        pa_operation* operation = nullptr;
        if (context && pa_context_get_state(context) == PA_CONTEXT_READY)
            operation = start(
                [](pa_context*, int success, void* data) {
                    auto& outcome = *static_cast<Outcome*>(data);
                    outcome.answered = true;
                    outcome.success = success != 0;
                    pa_threaded_mainloop_signal(outcome.connection->loop, 0);
                },
                &outcome);
        if (operation) {
            waitUntil(
                [&] {
                    return outcome.answered ||
                           pa_operation_get_state(operation) != PA_OPERATION_RUNNING;
                },
                changeDeadline);
            if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
                pa_operation_cancel(operation);
            pa_operation_unref(operation);
        }
        pa_threaded_mainloop_unlock(loop);
        return outcome.answered && outcome.success;
    }

    // A timer on the client's loop, `usec` from now, that needs no connection.
    pa_time_event* timer(pa_usec_t usec, pa_time_event_cb_t fired, void* data) {
        struct timeval when {};
        pa_gettimeofday(&when);
        pa_timeval_add(&when, usec);
        return api->time_new(api, &when, fired, data);
    }

    // With the loop locked: waits until `done` holds or `limit` passed.
    template <typename Done> void waitUntil(Done done, pa_usec_t limit) {
        struct Waiting {
            Connection* connection;
            bool late = false;
        } waiting{this};
        auto* deadline = timer(
            limit,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
                auto& waiting = *static_cast<Waiting*>(data);
                waiting.late = true;
                pa_threaded_mainloop_signal(waiting.connection->loop, 0);
            },
            &waiting);
        while (!waiting.late && !done())
            pa_threaded_mainloop_wait(loop);
        api->time_free(deadline);
    }
};

AudioSystemPulse::AudioSystemPulse(MainQueue& mainQueue, const std::string& applicationName)
    : m_connection(std::make_unique<Connection>(mainQueue, applicationName)) {
    auto& c = *m_connection;
    c.loop = pa_threaded_mainloop_new();
    c.api = pa_threaded_mainloop_get_api(c.loop);
    pa_threaded_mainloop_lock(c.loop);
    pa_threaded_mainloop_start(c.loop);
    c.connect();
    // The first list of outputs, when the server answers soon.
    c.waitUntil([&c] { return c.read([](const Model& model) { return model.ready; }); },
                firstListDeadline);
    pa_threaded_mainloop_unlock(c.loop);
}

AudioSystemPulse::~AudioSystemPulse() {
    auto& c = *m_connection;
    pa_threaded_mainloop_lock(c.loop);
    if (c.retry)
        c.api->time_free(c.retry);
    c.retry = nullptr;
    c.dropContext();
    pa_threaded_mainloop_unlock(c.loop);
    pa_threaded_mainloop_stop(c.loop);
    pa_threaded_mainloop_free(c.loop);
}

bool AudioSystemPulse::available() const {
    return m_connection->read([](const Model& model) { return model.ready; });
}

std::vector<AudioSystemDevice> AudioSystemPulse::devices() {
    return m_connection->read([](const Model& model) {
        std::vector<AudioSystemDevice> devices;
        for (const auto& sink : model.sinks)
            devices.push_back({sink.index, sink.name, sink.description, true});
        return devices;
    });
}

std::optional<std::uint32_t> AudioSystemPulse::defaultOutput() {
    return m_connection->read([](const Model& model) -> std::optional<std::uint32_t> {
        for (const auto& sink : model.sinks)
            if (!model.defaultSink.empty() && sink.name == model.defaultSink)
                return sink.index;
        return std::nullopt;
    });
}

bool AudioSystemPulse::setDefaultOutput(std::uint32_t id) {
    auto& c = *m_connection;
    auto sink = c.sink(id);
    if (!sink)
        return false;
    bool done = c.change([&](pa_context_success_cb_t answer, void* data) {
        return pa_context_set_default_sink(c.context, sink->name.c_str(), answer, data);
    });
    if (done) {
        // Shown at once; the server's own event confirms it.
        std::lock_guard lock(c.modelMutex);
        c.model.defaultSink = sink->name;
    }
    return done;
}

std::optional<std::int32_t> AudioSystemPulse::exclusiveOwner(std::uint32_t id) {
    auto sink = m_connection->sink(id);
    if (!sink)
        return std::nullopt;
    auto pcm = pcmBehind(*sink);
    return pcm ? alsa::owner(*pcm) : std::optional<std::int32_t>(-1);
}

std::optional<double> AudioSystemPulse::nominalSampleRate(std::uint32_t id) {
    auto sink = m_connection->sink(id);
    if (!sink)
        return std::nullopt;
    if (auto pcm = pcmBehind(*sink))
        if (auto rate = alsa::openRate(*pcm))
            return rate;
    return sink->rate > 0 ? std::optional<double>(sink->rate) : std::nullopt;
}

std::string AudioSystemPulse::kind(std::uint32_t id) {
    auto sink = m_connection->sink(id);
    return sink ? sinkKind(sink->properties, sink->name, sink->activePort) : "speaker";
}

std::optional<ExclusiveOutput> AudioSystemPulse::exclusiveOutput(std::uint32_t id) {
    auto sink = m_connection->sink(id);
    auto pcm = sink ? pcmBehind(*sink) : std::nullopt;
    if (!pcm)
        return std::nullopt;
    return ExclusiveOutput{"alsa", "alsa/hw:CARD=" + cardName(pcm->card) +
                                       ",DEV=" + std::to_string(pcm->device)};
}

void AudioSystemPulse::take(std::uint32_t id) {
    auto& c = *m_connection;
    c.change([&](pa_context_success_cb_t answer, void* data) {
        return pa_context_suspend_sink_by_index(c.context, id, 1, answer, data);
    });
}

void AudioSystemPulse::giveBack(std::uint32_t id) {
    auto& c = *m_connection;
    c.change([&](pa_context_success_cb_t answer, void* data) {
        return pa_context_suspend_sink_by_index(c.context, id, 0, answer, data);
    });
}

void AudioSystemPulse::setChangeHandler(std::function<void()> handler) {
    std::lock_guard lock(m_connection->handlerMutex);
    m_connection->handler =
        handler ? std::make_shared<std::function<void()>>(std::move(handler)) : nullptr;
}

} // namespace mirn
