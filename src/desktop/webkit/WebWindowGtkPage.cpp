// The web view: its data store and scripts, the page's bridge messages as the web process
// extension reports them, the load and policy decisions, dialogs and permissions.
#include "desktop/extension/ExtensionMessages.h"
#include "desktop/webkit/WebWindowGtkState.h"

#include <libsoup/soup.h>

namespace mirn {
namespace {

using extension::bridgeMessage;
using extension::bridgeReply;
// Counted in UTF-8 characters, not bytes.
constexpr int dialogTextLimit = 1200;

// A null text gives an empty string. Otherwise the text is cut by characters, so a multibyte
// character is never split. For example, a 5000-character message keeps its first 1200 characters,
// and a 300-character one is copied whole.
std::string dialogText(const char* text) {
    if (!text)
        return {};
    GUnique<char> cut(
        g_utf8_substring(text, 0, std::min<glong>(g_utf8_strlen(text, -1), dialogTextLimit)));
    return cut.get();
}

// The data is the extension directory that was duplicated when the handler was connected; the
// handler's destroy notify frees it.
void initializeExtensions(WebKitWebContext* context, gpointer data) {
    auto* directory = static_cast<const char*>(data);
    webkit_web_context_set_web_extensions_directory(context, directory);
}

// Returns a new manager; makeWebView adopts that reference. Scripts go into the top frame only.
// The bridge script is left out for auxiliary windows and runs at document start, while the theme
// script runs at document end. An empty source adds no script.
WebKitUserContentManager* makeContentManager(const WebWindowSetup& setup) {
    auto* manager = webkit_user_content_manager_new();
    auto add = [manager](const std::string& source, WebKitUserScriptInjectionTime time) {
        if (source.empty())
            return;
        auto* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              time, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        // The manager holds its own reference, so the local one is dropped.
        webkit_user_script_unref(script);
    };
    if (!setup.auxiliary)
        add(setup.bridgeScript, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
    add(setup.themeScript, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
    return manager;
}

// Bridge messages. The extension answers the page's promise with the reply's value (as JSON
// text) or with its error message.
struct ReplyOnce {
    // A retained reference keeps the incoming message alive until it is answered, which may happen
    // after receiveUserMessage has returned.
    GRef<WebKitUserMessage> message;
    bool sent = false;

    void send(bool ok, const std::string& text) {
        // std::exchange sets the flag and returns its old value, so only the first send replies
        // and any later success or error call does nothing.
        if (std::exchange(sent, true))
            return;
        // The reply carries (bool ok, string text): compact JSON on success, the error message on
        // failure.
        webkit_user_message_send_reply(
            message.get(),
            webkit_user_message_new(bridgeReply, g_variant_new("(bs)", ok, text.c_str())));
    }
};

// Returns FALSE for a message with another name or parameters that are not (ssbsb), which leaves
// it to other handlers. The five fields are handler, body, main-frame flag, frame URI and whether
// a reply is wanted.
gboolean receiveUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto& state = *static_cast<WebWindowGtk::State*>(data);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (g_strcmp0(webkit_user_message_get_name(message), bridgeMessage) != 0 || !parameters ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssbsb)")))
        return FALSE;
    const char *handler = nullptr, *body = nullptr, *uri = nullptr;
    gboolean mainFrame = FALSE, wantsReply = FALSE;
    // The &s format borrows strings owned by the message's variant instead of copying them.
    g_variant_get(parameters, "(&s&sb&sb)", &handler, &body, &mainFrame, &uri, &wantsReply);
    FrameFacts frame{mainFrame != FALSE, uri};
    // A body that fails the bounded parse arrives as a null Json and is not rejected.
    Json value = json::parseBounded(body).value_or(Json());
    // For fire-and-forget messages the delegate gets the value and no reply is ever sent.
    if (!wantsReply) {
        state.delegate.receiveMessage(handler, frame, value);
        return TRUE;
    }
    // One shared ReplyOnce backs both callbacks, so the delegate may keep them beyond this call,
    // and whichever of success or error runs first decides the single reply.
    auto once = std::make_shared<ReplyOnce>(ReplyOnce{GRef<WebKitUserMessage>::retain(message)});
    state.delegate.receiveReplyMessage(
        handler, frame, value,
        BridgeReply{[once](const Json& result) { once->send(true, json::compact(result)); },
                    [once](const std::string& error) { once->send(false, error); }});
    return TRUE;
}

// Loads and policies.
void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto& state = *static_cast<WebWindowGtk::State*>(data);
    // A new start clears the flag, so a failure of an earlier load cannot suppress this load's
    // finish. A finish is reported only if no load-failed has arrived since the start.
    if (event == WEBKIT_LOAD_STARTED) {
        state.loadFailed = false;
        state.delegate.navigationStarted();
    } else if (event == WEBKIT_LOAD_FINISHED && !state.loadFailed) {
        state.delegate.navigationFinished();
    }
}

// Sets the flag that stops loadChanged from reporting the finish that follows. A network cancel or
// a policy-interrupted frame load is reported as cancelled. Returning TRUE stops further handling,
// including WebKit's own error page.
gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, char*, GError* error, gpointer data) {
    auto& state = *static_cast<WebWindowGtk::State*>(data);
    state.loadFailed = true;
    bool cancelled = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                     g_error_matches(error, WEBKIT_POLICY_ERROR,
                                     WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    state.delegate.navigationFailed(cancelled);
    return TRUE;
}

// The URI stays empty when the action has no request or the request has no URI. The flag is true
// only for link clicks.
NavigationAction actionOf(WebKitNavigationAction* action, NavigationTarget target) {
    auto* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return NavigationAction{uri ? std::optional<std::string>(uri) : std::nullopt,
                            webkit_navigation_action_get_navigation_type(action) ==
                                WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
                            target};
}

// Maps each of the three policies to one WebKit decision; the switch has no default case.
void answer(WebKitPolicyDecision* decision, NavigationPolicy policy) {
    switch (policy) {
    case NavigationPolicy::allow:
        webkit_policy_decision_use(decision);
        break;
    case NavigationPolicy::download:
        webkit_policy_decision_download(decision);
        break;
    case NavigationPolicy::cancel:
        webkit_policy_decision_ignore(decision);
        break;
    }
}

// The URL, main-frame flag and MIME support are always filled in. The status and
// Content-Disposition are read only for http: and https: URLs, so a file: response leaves them at
// their defaults.
NavigationResponse responseOf(WebKitResponsePolicyDecision* decision) {
    auto* response = webkit_response_policy_decision_get_response(decision);
    NavigationResponse result;
    result.url = webkit_uri_response_get_uri(response);
    result.mainFrame = webkit_response_policy_decision_is_main_frame_main_resource(decision);
    result.canShowMimeType = webkit_response_policy_decision_is_mime_type_supported(decision);
    // The prefix check is case-sensitive.
    bool http = result.url.starts_with("https:") || result.url.starts_with("http:");
    if (http) {
        result.httpStatus = static_cast<int>(webkit_uri_response_get_status_code(response));
        if (auto* headers = webkit_uri_response_get_http_headers(response))
            if (const char* value = soup_message_headers_get_one(headers, "Content-Disposition"))
                result.contentDisposition = value;
    }
    return result;
}

// The web view cannot say which frame a navigation action is for; the shell's policy reads an
// unknown frame as strictly as either.
gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                      gpointer data) {
    auto& state = *static_cast<WebWindowGtk::State*>(data);
    // Response decisions go to decideResponse. New-window actions are handed to the delegate and
    // ignored in this view. Every other navigation goes to decideNavigation, marked unknownFrame.
    // Each branch returns TRUE so that WebKit takes no default decision.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        answer(decision, state.delegate.decideResponse(
                             responseOf(WEBKIT_RESPONSE_POLICY_DECISION(decision))));
        return TRUE;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        state.delegate.requestNewWindow(actionOf(action, NavigationTarget::newWindow));
        // Ignoring the decision keeps the page from opening a window itself; only the delegate's
        // request stands.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    answer(decision,
           state.delegate.decideNavigation(actionOf(action, NavigationTarget::unknownFrame)));
    return TRUE;
}

// Hands the request to the delegate; returning nullptr tells WebKit that no new view was made.
GtkWidget* createWebView(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto& state = *static_cast<WebWindowGtk::State*>(data);
    state.delegate.requestNewWindow(actionOf(action, NavigationTarget::newWindow));
    return nullptr;
}

// The termination reason is dropped; the delegate hears only that the process ended.
void processTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    static_cast<WebWindowGtk::State*>(data)->delegate.webProcessTerminated();
}

// Dialogs and permissions.
GtkWidget* messageDialog(WebWindowGtk::State& state, const std::string& text) {
    // The modal dialog starts with no buttons. The text goes through "%s", so a percent sign in
    // page text is not read as a format.
    auto* dialog = gtk_message_dialog_new(GTK_WINDOW(state.window), GTK_DIALOG_MODAL,
                                          GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Tavrin");
    return dialog;
}

// Runs the dialog modally; `field`, when given, is read into `text` before the dialog goes.
int runDialog(WebWindowGtk::State& state, GtkWidget* dialog, GtkWidget* field = nullptr,
              std::string* text = nullptr) {
    // state.sheet names this dialog for as long as gtk_dialog_run's nested loop lasts. The entry
    // is read before gtk_widget_destroy, because destroying the dialog also destroys the field.
    state.sheet = dialog;
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    if (field && text)
        *text = gtk_entry_get_text(GTK_ENTRY(field));
    state.sheet = nullptr;
    gtk_widget_destroy(dialog);
    return response;
}

// An alert gets a single OK-response button. Every other dialog type gets OK and Cancel. Returning
// TRUE keeps WebKit from showing its own dialog.
gboolean scriptDialog(WebKitWebView*, WebKitScriptDialog* request, gpointer data) {
    auto& state = *static_cast<WebWindowGtk::State*>(data);
    auto type = webkit_script_dialog_get_dialog_type(request);
    auto* dialog = messageDialog(state, dialogText(webkit_script_dialog_get_message(request)));
    if (type == WEBKIT_SCRIPT_DIALOG_ALERT) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), "好", GTK_RESPONSE_OK);
        runDialog(state, dialog);
        return TRUE;
    }
    gtk_dialog_add_button(GTK_DIALOG(dialog), "确定", GTK_RESPONSE_OK);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "取消", GTK_RESPONSE_CANCEL);
    GtkWidget* field = nullptr;
    // A prompt's entry starts with the page's default text, or empty if there is none. Enter
    // triggers the default OK response.
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        field = gtk_entry_new();
        gtk_widget_set_size_request(field, 320, 24);
        const char* preset = webkit_script_dialog_prompt_get_default_text(request);
        gtk_entry_set_text(GTK_ENTRY(field), preset ? preset : "");
        gtk_entry_set_activates_default(GTK_ENTRY(field), TRUE);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        auto* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
        gtk_container_add(GTK_CONTAINER(area), field);
        gtk_widget_show(field);
    }
    std::string text;
    // Any response other than OK, such as Cancel or closing the dialog, counts as declined.
    bool confirmed = runDialog(state, dialog, field, &text) == GTK_RESPONSE_OK;
    // A declined prompt gets no text set. Non-prompt dialogs record the confirmation either way.
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        if (confirmed)
            webkit_script_dialog_prompt_set_text(request, text.c_str());
    } else
        webkit_script_dialog_confirm_set_confirmed(request, confirmed);
    return TRUE;
}

// The result is true only when the user picks the button that answers GTK_RESPONSE_OK.
bool askForMicrophone(WebWindowGtk::State& state) {
    auto* dialog = messageDialog(state, "网页请求使用麦克风。");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog),
                                             "允许后可在电台中语音聊天。");
    gtk_dialog_add_button(GTK_DIALOG(dialog), "不允许", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "允许", GTK_RESPONSE_OK);
    return runDialog(state, dialog) == GTK_RESPONSE_OK;
}

// Builds the origin from the page's current URI, not from the requesting frame. There is no origin
// while the page has no URI. A missing protocol or host becomes an empty string.
std::optional<SecurityOrigin> originOfPage(WebKitWebView* web) {
    const char* uri = webkit_web_view_get_uri(web);
    if (!uri)
        return std::nullopt;
    auto* origin = webkit_security_origin_new_for_uri(uri);
    SecurityOrigin result{
        webkit_security_origin_get_protocol(origin) ? webkit_security_origin_get_protocol(origin)
                                                    : "",
        webkit_security_origin_get_host(origin) ? webkit_security_origin_get_host(origin) : "",
        webkit_security_origin_get_port(origin)};
    // Each field was copied into std::string before the origin is released.
    webkit_security_origin_unref(origin);
    return result;
}

// Non-media requests are denied outright. A media request is allowed only when the page has an
// origin, the delegate agrees, and the user then answers yes. The frame is passed as nullopt.
gboolean permissionRequested(WebKitWebView* web, WebKitPermissionRequest* request, gpointer data) {
    auto& state = *static_cast<WebWindowGtk::State*>(data);
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        webkit_permission_request_deny(request);
        return TRUE;
    }
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    auto origin = originOfPage(web);
    bool allowed = origin && state.delegate.allowsMediaCapture(
                                 std::nullopt, *origin,
                                 webkit_user_media_permission_is_for_audio_device(media),
                                 webkit_user_media_permission_is_for_video_device(media));
    // The user is asked only after the delegate has agreed, because && short-circuits.
    if (allowed && askForMicrophone(state))
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

// Allocated on the heap for each chooser, with a reference to the request; chooserEnded deletes
// it.
struct PendingChooser {
    WebWindowGtk::State* state;
    GRef<WebKitFileChooserRequest> request;
};

// Each filename is copied into a std::string before GOwned frees the list and its strings with
// freeStringList.
std::vector<std::string> chosenFiles(GtkFileChooser* chooser) {
    std::vector<std::string> paths;
    GOwned<GSList, freeStringList> files(gtk_file_chooser_get_filenames(chooser));
    for (GSList* item = files.get(); item; item = item->next)
        paths.emplace_back(static_cast<char*>(item->data));
    return paths;
}

// Takes ownership of the pending data and of the chooser's initial reference, and releases both on
// return. A response other than accept, or an empty selection, cancels the request.
void chooserEnded(GtkNativeDialog* dialog, int response, gpointer data) {
    std::unique_ptr<PendingChooser> pending(static_cast<PendingChooser*>(data));
    // The dialog was made for this one answer.
    auto made = GRef<GtkNativeDialog>::adopt(dialog);
    // Clears the sheet mark that runFileChooser set.
    pending->state->sheet = nullptr;
    auto paths = response == GTK_RESPONSE_ACCEPT ? chosenFiles(GTK_FILE_CHOOSER(dialog))
                                                 : std::vector<std::string>();
    if (paths.empty()) {
        webkit_file_chooser_request_cancel(pending->request.get());
    } else {
        // The pointers point into paths, which outlives the call. select_files needs the null
        // terminator added below.
        std::vector<const char*> list;
        for (const auto& path : paths)
            list.push_back(path.c_str());
        list.push_back(nullptr);
        webkit_file_chooser_request_select_files(pending->request.get(), list.data());
    }
}

// The portal-backed native chooser, modal to the window; the page gets the files or nothing.
gboolean runFileChooser(WebKitWebView* web, WebKitFileChooserRequest* request, gpointer data) {
    // Returns at once; chooserEnded answers the request later. The delegate may veto by origin,
    // and a nullopt origin is passed on as it is.
    auto& state = *static_cast<WebWindowGtk::State*>(data);
    if (!state.delegate.allowsFileChooser(std::nullopt, originOfPage(web))) {
        webkit_file_chooser_request_cancel(request);
        return TRUE;
    }
    auto* chooser = gtk_file_chooser_native_new(nullptr, GTK_WINDOW(state.window),
                                                GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser),
                                         webkit_file_chooser_request_get_select_multiple(request));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // The native dialog is not a GtkWidget, so the window itself stands as the sheet until the
    // answer comes.
    state.sheet = GTK_WIDGET(state.window);
    auto* pending = new PendingChooser{&state, GRef<WebKitFileChooserRequest>::retain(request)};
    g_signal_connect(chooser, "response", G_CALLBACK(chooserEnded), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return TRUE;
}

// The extension's answer to a call: failed when there is none (the page went, or its web
// process) or the function threw or rejected.
ScriptOutcome callOutcome(WebKitUserMessage* reply) {
    // A missing reply, a missing or mistyped payload, or ok == FALSE each give failed. Otherwise
    // an empty text gives a null value, and any other text is parsed with the bounded parser. For
    // example, "42" gives 42, and unparsable text still succeeds with a null value.
    GVariant* parameters = reply ? webkit_user_message_get_parameters(reply) : nullptr;
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bs)")))
        return {.failed = true, .value = Json()};
    gboolean ok = FALSE;
    const char* text = nullptr;
    g_variant_get(parameters, "(b&s)", &ok, &text);
    if (!ok)
        return {.failed = true, .value = Json()};
    return {.failed = false, .value = *text ? json::parseBounded(text).value_or(Json()) : Json()};
}

} // namespace

// Each web view gets its own data manager and context, with storage under the "WebKit" subfolder
// of the data and cache directories. The local GRefs drop their references once the view holds its
// own.
WebKitWebView* makeWebView(const WebWindowSetup& setup, const WebWindowEnvironment& environment,
                           bool sandboxed) {
    auto data = (environment.dataDirectory / "WebKit").string();
    auto cache = (environment.cacheDirectory / "WebKit").string();
    auto manager = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    auto owned = GRef<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(manager.get()));
    auto* context = owned.get();
    // One page that stays: no back-forward pages to keep, a small memory cache.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    // Before the first web process starts: the sandbox sees the extension's folder, read only.
    if (sandboxed) {
        // These settings must be made before the context starts its first web process; the final
        // TRUE makes the folder read-only.
        webkit_web_context_set_sandbox_enabled(context, TRUE);
        webkit_web_context_add_path_to_sandbox(context, environment.extensionDirectory.c_str(),
                                               TRUE);
    }
    // The directory is duplicated so that it outlives this call; the destroy notify frees it when
    // the handler goes away.
    g_signal_connect_data(
        context, "initialize-web-extensions", G_CALLBACK(initializeExtensions),
        g_strdup(environment.extensionDirectory.c_str()),
        [](gpointer text, GClosure*) { GUnique<char> released(static_cast<char*>(text)); },
        GConnectFlags(0));
    auto ownedSettings = GRef<WebKitSettings>::adopt(webkit_settings_new());
    auto* settings = ownedSettings.get();
    webkit_settings_set_enable_fullscreen(settings, TRUE);
    // Zoom follows the desktop's text scaling: it enlarges the text alone.
    webkit_settings_set_zoom_text_only(settings, TRUE);
    // Together with the autoplay policy below, this lets media start without a user gesture.
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    // Scripts cannot open windows on their own.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    auto policies = GRef<WebKitWebsitePolicies>::adopt(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
    auto content = GRef<WebKitUserContentManager>::adopt(makeContentManager(setup));
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                        settings, "user-content-manager", content.get(),
                                        "website-policies", policies.get(), nullptr));
}

// Each handler receives a raw pointer to state, so state must stay alive for as long as the web
// view can emit these signals.
void connectWebViewSignals(WebWindowGtk::State& state) {
    auto* web = state.web;
    g_signal_connect(web, "user-message-received", G_CALLBACK(receiveUserMessage), &state);
    g_signal_connect(web, "load-changed", G_CALLBACK(loadChanged), &state);
    g_signal_connect(web, "load-failed", G_CALLBACK(loadFailed), &state);
    g_signal_connect(web, "decide-policy", G_CALLBACK(decidePolicy), &state);
    g_signal_connect(web, "create", G_CALLBACK(createWebView), &state);
    g_signal_connect(web, "web-process-terminated", G_CALLBACK(processTerminated), &state);
    g_signal_connect(web, "script-dialog", G_CALLBACK(scriptDialog), &state);
    g_signal_connect(web, "permission-request", G_CALLBACK(permissionRequested), &state);
    g_signal_connect(web, "run-file-chooser", G_CALLBACK(runFileChooser), &state);
}

// Named arguments reach the script as one JSON text, unpacked into constants of their names.
void WebWindowGtk::callAsync(const std::string& body, const Json& arguments,
                             std::function<void(ScriptOutcome)> done) {
    std::string prelude;
    // Only a non-empty object gets a prelude, and each key is spliced in as written. For example,
    // {"a":1,"b":"x"} becomes `const {a, b} = JSON.parse(__mirnArguments);` followed by a newline
    // and the body.
    if (arguments.is_object() && !arguments.empty()) {
        prelude = "const {";
        for (auto it = arguments.begin(); it != arguments.end(); ++it)
            prelude += (it == arguments.begin() ? "" : ", ") + it.key();
        prelude += "} = JSON.parse(__mirnArguments);\n";
    }
    auto source = prelude + body;
    // The weak pointer lets the callback tell whether the window's state is gone before it calls
    // done.
    struct Pending {
        std::weak_ptr<State*> state;
        std::function<void(ScriptOutcome)> done;
    };
    // Freed by the callback through unique_ptr.
    auto* pending = new Pending{m_state->self, std::move(done)};
    // A floating message: sending it takes it over.
    auto* message = webkit_user_message_new(
        extension::callMessage,
        g_variant_new("(ss)", source.c_str(), json::compact(arguments).c_str()));
    // No cancellable is passed, so the callback runs once whatever the outcome.
    webkit_web_view_send_message_to_page(
        m_state->web, message, nullptr,
        [](GObject* web, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            auto reply = GRef<WebKitUserMessage>::adopt(
                webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(web), result, nullptr));
            // An empty done, or a window that has gone away, skips the call. A reply that failed
            // comes back null, and callOutcome reports it as failed.
            if (pending->done && !pending->state.expired())
                pending->done(callOutcome(reply.get()));
        },
        pending);
}

} // namespace mirn
