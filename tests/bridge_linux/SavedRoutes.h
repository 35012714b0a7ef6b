#pragma once

// What an audio server remembers about where applications' streams play:
// PulseAudio's stream-restore entries (read through its protocol extension)
// and WirePlumber's saved stream targets (its state file in the server's home).

#include "PulseTestServer.h"

#include <pulse/ext-stream-restore.h>
#include <pulse/pulseaudio.h>

#include <fstream>
#include <string>
#include <vector>

namespace pelmora::test
{

/** Every saved route as "entry -> device"; empty devices left out. */
inline std::vector<std::string> savedRoutes(const PulseTestServer& server)
{
    std::vector<std::string> routes;

    struct Reader
    {
        pa_mainloop* loop = pa_mainloop_new();
        std::vector<std::string>* routes = nullptr;
        bool requested = false;
    } r;
    r.routes = &routes;
    pa_context* c = pa_context_new(pa_mainloop_get_api(r.loop), "saved-routes");
    pa_context_set_state_callback(
        c,
        [](pa_context* ctx, void* user)
        {
            auto* rd = static_cast<Reader*>(user);
            const auto state = pa_context_get_state(ctx);
            if (state == PA_CONTEXT_READY && ! rd->requested)
            {
                rd->requested = true;
                auto* op = pa_ext_stream_restore_read(
                    ctx,
                    [](pa_context*, const pa_ext_stream_restore_info* info, int eol, void* u)
                    {
                        auto* reader = static_cast<Reader*>(u);
                        if (eol == 0 && info != nullptr && info->device != nullptr && info->device[0] != '\0')
                            reader->routes->push_back(std::string(info->name) + " -> " + info->device);
                        if (eol != 0)
                            pa_mainloop_quit(reader->loop, 0);
                    },
                    rd);
                if (op == nullptr)
                    pa_mainloop_quit(rd->loop, 1);
                else
                    pa_operation_unref(op);
            }
            else if (! PA_CONTEXT_IS_GOOD(state))
                pa_mainloop_quit(rd->loop, 1);
        },
        &r);
    if (pa_context_connect(c, server.serverString().c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0)
        pa_mainloop_run(r.loop, nullptr);
    pa_context_disconnect(c);
    pa_context_unref(c);
    pa_mainloop_free(r.loop);

    std::ifstream state(server.dir() + "/.local/state/wireplumber/restore-stream");
    for (std::string line; std::getline(state, line);)
        if (const auto at = line.find(":target="); at != std::string::npos)
            routes.push_back(line.substr(0, at) + " -> " + line.substr(at + 8));
    return routes;
}

/** The saved routes that lead to one of the bridge's private sinks. */
inline std::vector<std::string> routesToPrivateSinks(const PulseTestServer& server)
{
    std::vector<std::string> out;
    for (auto& r : savedRoutes(server))
        if (r.find("tesmar_ab_tap") != std::string::npos)
            out.push_back(r);
    return out;
}

} // namespace pelmora::test
