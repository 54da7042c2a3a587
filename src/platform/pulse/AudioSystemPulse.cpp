#include "platform/pulse/AudioSystemPulse.h"

#include "platform/pulse/AlsaCardStatus.h"

#include <fstream>
#include <mutex>
#include <pulse/pulseaudio.h>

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

struct AudioSystemPulse::Connection {
    MainQueue& mainQueue;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    bool ready = false;
    std::mutex handlerMutex;
    std::shared_ptr<std::function<void()>> handler;

    explicit Connection(MainQueue& queue) : mainQueue(queue) {}

    // Runs one server operation under the loop lock and waits until it has finished.
    template <typename Start> void wait(Start start) {
        if (!ready)
            return;
        pa_threaded_mainloop_lock(loop);
        if (pa_operation* operation = start()) {
            while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
                pa_threaded_mainloop_wait(loop);
            pa_operation_unref(operation);
        }
        pa_threaded_mainloop_unlock(loop);
    }

    struct SinkQuery {
        Connection* connection;
        std::vector<Sink> sinks;
    };

    static void collectSink(pa_context*, const pa_sink_info* info, int eol, void* data) {
        auto* query = static_cast<SinkQuery*>(data);
        if (eol == 0 && info)
            query->sinks.push_back(
                {info->index, info->name ? info->name : "",
                 info->description ? info->description : "", propertiesOf(info->proplist),
                 info->active_port && info->active_port->name ? info->active_port->name : "",
                 info->sample_spec.rate});
        pa_threaded_mainloop_signal(query->connection->loop, 0);
    }

    std::vector<Sink> sinks() {
        SinkQuery query{this, {}};
        wait([&] { return pa_context_get_sink_info_list(context, collectSink, &query); });
        return query.sinks;
    }

    // One sink, asked for by index (the engine asks for its device on every snapshot).
    std::optional<Sink> sink(std::uint32_t id) {
        SinkQuery query{this, {}};
        wait([&] { return pa_context_get_sink_info_by_index(context, id, collectSink, &query); });
        if (query.sinks.empty())
            return std::nullopt;
        return query.sinks.front();
    }

    static void signalSuccess(pa_context*, int success, void* data) {
        auto* result = static_cast<std::pair<Connection*, bool>*>(data);
        result->second = success != 0;
        pa_threaded_mainloop_signal(result->first->loop, 0);
    }

    void changed() {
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
};

AudioSystemPulse::AudioSystemPulse(MainQueue& mainQueue, const std::string& applicationName)
    : m_connection(std::make_unique<Connection>(mainQueue)) {
    auto& c = *m_connection;
    c.loop = pa_threaded_mainloop_new();
    c.context = pa_context_new(pa_threaded_mainloop_get_api(c.loop), applicationName.c_str());
    pa_context_set_state_callback(
        c.context,
        [](pa_context*, void* data) {
            pa_threaded_mainloop_signal(static_cast<Connection*>(data)->loop, 0);
        },
        &c);
    pa_threaded_mainloop_lock(c.loop);
    pa_threaded_mainloop_start(c.loop);
    if (pa_context_connect(c.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0) {
        for (;;) {
            auto state = pa_context_get_state(c.context);
            if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state))
                break;
            pa_threaded_mainloop_wait(c.loop);
        }
    }
    c.ready = pa_context_get_state(c.context) == PA_CONTEXT_READY;
    if (c.ready) {
        pa_context_set_subscribe_callback(
            c.context,
            [](pa_context*, pa_subscription_event_type_t event, std::uint32_t, void* data) {
                auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
                auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
                bool deviceCameOrWent =
                    facility == PA_SUBSCRIPTION_EVENT_SINK && type != PA_SUBSCRIPTION_EVENT_CHANGE;
                if (deviceCameOrWent || facility == PA_SUBSCRIPTION_EVENT_SERVER)
                    static_cast<Connection*>(data)->changed();
            },
            &c);
        if (auto* operation =
                pa_context_subscribe(c.context,
                                     static_cast<pa_subscription_mask_t>(
                                         PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER),
                                     nullptr, nullptr))
            pa_operation_unref(operation);
    }
    pa_threaded_mainloop_unlock(c.loop);
}

AudioSystemPulse::~AudioSystemPulse() {
    auto& c = *m_connection;
    pa_threaded_mainloop_lock(c.loop);
    pa_context_disconnect(c.context);
    pa_context_unref(c.context);
    pa_threaded_mainloop_unlock(c.loop);
    pa_threaded_mainloop_stop(c.loop);
    pa_threaded_mainloop_free(c.loop);
}

bool AudioSystemPulse::connected() const {
    return m_connection->ready;
}

std::vector<AudioSystemDevice> AudioSystemPulse::devices() {
    std::vector<AudioSystemDevice> devices;
    for (auto& sink : m_connection->sinks())
        devices.push_back({sink.index, sink.name, sink.description, true});
    return devices;
}

std::optional<std::uint32_t> AudioSystemPulse::defaultOutput() {
    auto& c = *m_connection;
    struct Query {
        Connection* connection;
        std::string name;
    } query{&c, {}};
    c.wait([&] {
        return pa_context_get_server_info(
            c.context,
            [](pa_context*, const pa_server_info* info, void* data) {
                auto* query = static_cast<Query*>(data);
                if (info && info->default_sink_name)
                    query->name = info->default_sink_name;
                pa_threaded_mainloop_signal(query->connection->loop, 0);
            },
            &query);
    });
    for (auto& sink : c.sinks())
        if (!query.name.empty() && sink.name == query.name)
            return sink.index;
    return std::nullopt;
}

bool AudioSystemPulse::setDefaultOutput(std::uint32_t id) {
    auto& c = *m_connection;
    auto sink = c.sink(id);
    if (!sink)
        return false;
    std::pair<Connection*, bool> result{&c, false};
    c.wait([&] {
        return pa_context_set_default_sink(c.context, sink->name.c_str(), Connection::signalSuccess,
                                           &result);
    });
    return result.second;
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
    std::pair<Connection*, bool> result{&c, false};
    c.wait([&] {
        return pa_context_suspend_sink_by_index(c.context, id, 1, Connection::signalSuccess,
                                                &result);
    });
}

void AudioSystemPulse::giveBack(std::uint32_t id) {
    auto& c = *m_connection;
    std::pair<Connection*, bool> result{&c, false};
    c.wait([&] {
        return pa_context_suspend_sink_by_index(c.context, id, 0, Connection::signalSuccess,
                                                &result);
    });
}

void AudioSystemPulse::setChangeHandler(std::function<void()> handler) {
    std::lock_guard lock(m_connection->handlerMutex);
    m_connection->handler =
        handler ? std::make_shared<std::function<void()>>(std::move(handler)) : nullptr;
}

} // namespace mirn
