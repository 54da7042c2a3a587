// The web process side of the bridge. Every frame's page gets `window.webkit.messageHandlers`
// with the four bridge handlers; each post goes to the window as a user message that carries,
// beside the body, whether the posting frame is the main frame and its document URL. Those two
// facts are read here, from the frame the handlers were made for, so page script cannot set
// them. The window's own calls into the page arrive here too and run in the main frame.
#include "desktop/extension/ExtensionMessages.h"
#include "platform/glib/GlibPtr.h"

#include <cstring>
#include <memory>
#include <webkit2/webkit-web-extension.h>

namespace {

using mirn::GOwned;
using mirn::GRef;
using mirn::GUnique;
using mirn::extension::bridgeMessage;
// Bodies beyond this are sent as null: every bridge body the native side reads is far smaller.
constexpr gsize maximumBodyBytes = 1024 * 1024;

// Installs the handlers with the native post function; frozen and not writable, so the page's own
// scripts reach the same handlers the bridge script does.
constexpr const char* installer = R"JS((function (post) {
  'use strict';
  const MakeError = Error;
  const plain = (name) => Object.freeze({ postMessage(body) { post(name, body, null, null); } });
  const replying = (name) => Object.freeze({ postMessage(body) {
    return new Promise((resolve, reject) =>
      post(name, body, resolve, (message) => reject(new MakeError(message))));
  } });
  const handlers = Object.freeze({
    mirnDesktop: plain('mirnDesktop'),
    mirnDesktopTheme: plain('mirnDesktopTheme'),
    mirnAudio: replying('mirnAudio'),
    mirnLocalFile: replying('mirnLocalFile'),
  });
  Object.defineProperty(window, 'webkit', {
    value: Object.freeze({ messageHandlers: handlers }),
    writable: false, configurable: false, enumerable: false,
  });
}))JS";

// The frame and page a frame's handlers post for, held weakly: a post after the frame went
// does nothing.
struct Sender {
    GWeakRef page;
    GWeakRef frame;
};

struct PendingReply {
    GRef<JSCValue> resolve;
    GRef<JSCValue> reject;
};

// Calls `function` with `argument`; the call's own result is let go.
void call(JSCValue* function, const GRef<JSCValue>& argument) {
    GRef<JSCValue>::adopt(
        jsc_value_function_call(function, JSC_TYPE_VALUE, argument.get(), G_TYPE_NONE));
}

void freeSender(gpointer data) {
    auto* sender = static_cast<Sender*>(data);
    g_weak_ref_clear(&sender->page);
    g_weak_ref_clear(&sender->frame);
    delete sender;
}

void settle(GObject* page, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
    GError* error = nullptr;
    auto reply = GRef<WebKitUserMessage>::adopt(
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, &error));
    GOwned<GError, g_error_free> failure(error);
    GVariant* parameters = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
    JSCContext* context = jsc_value_get_context(pending->resolve.get());
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bs)"))) {
        gboolean ok = FALSE;
        const char* text = nullptr;
        g_variant_get(parameters, "(b&s)", &ok, &text);
        auto value = GRef<JSCValue>::adopt(ok ? jsc_value_new_from_json(context, text)
                                              : jsc_value_new_string(context, text));
        call(ok ? pending->resolve.get() : pending->reject.get(), value);
    } else {
        call(pending->reject.get(),
             GRef<JSCValue>::adopt(jsc_value_new_string(context, "本地请求没有回应。")));
    }
}

void post(JSCValue* name, JSCValue* body, JSCValue* resolve, JSCValue* reject, gpointer data) {
    auto* sender = static_cast<Sender*>(data);
    auto page =
        GRef<WebKitWebPage>::adopt(static_cast<WebKitWebPage*>(g_weak_ref_get(&sender->page)));
    auto frame =
        GRef<WebKitFrame>::adopt(static_cast<WebKitFrame*>(g_weak_ref_get(&sender->frame)));
    if (!page || !frame || !jsc_value_is_string(name))
        return;
    GUnique<char> handler(jsc_value_to_string(name));
    GUnique<char> text(jsc_value_is_undefined(body) ? nullptr : jsc_value_to_json(body, 0));
    if (text && std::strlen(text.get()) > maximumBodyBytes)
        text.reset();
    const char* uri = webkit_frame_get_uri(frame.get());
    bool wantsReply = jsc_value_is_function(resolve) && jsc_value_is_function(reject);
    // A floating message: sending it takes it over.
    auto* message = webkit_user_message_new(
        bridgeMessage,
        g_variant_new("(ssbsb)", handler.get(), text ? text.get() : "null",
                      webkit_frame_is_main_frame(frame.get()), uri ? uri : "", wantsReply));
    if (wantsReply) {
        auto* pending =
            new PendingReply{GRef<JSCValue>::retain(resolve), GRef<JSCValue>::retain(reject)};
        webkit_web_page_send_message_to_view(page.get(), message, nullptr, settle, pending);
    } else {
        webkit_web_page_send_message_to_view(page.get(), message, nullptr, nullptr, nullptr);
    }
}

// The page's main frame, as its window object was last made: where the window's calls run.
constexpr const char* mainFrameKey = "mirn-main-frame";

void freeWeakRef(gpointer data) {
    auto* reference = static_cast<GWeakRef*>(data);
    g_weak_ref_clear(reference);
    delete reference;
}

void rememberMainFrame(WebKitWebPage* page, WebKitFrame* frame) {
    auto* reference = new GWeakRef;
    g_weak_ref_init(reference, frame);
    g_object_set_data_full(G_OBJECT(page), mainFrameKey, reference, freeWeakRef);
}

GRef<WebKitFrame> mainFrameOf(WebKitWebPage* page) {
    auto* reference = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(page), mainFrameKey));
    return GRef<WebKitFrame>::adopt(reference ? static_cast<WebKitFrame*>(g_weak_ref_get(reference))
                                              : nullptr);
}

void windowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                         gpointer) {
    if (webkit_frame_is_main_frame(frame))
        rememberMainFrame(page, frame);
    auto context =
        GRef<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    auto* sender = new Sender;
    g_weak_ref_init(&sender->page, page);
    g_weak_ref_init(&sender->frame, frame);
    auto native = GRef<JSCValue>::adopt(jsc_value_new_function(
        context.get(), nullptr, G_CALLBACK(post), sender, freeSender, G_TYPE_NONE, 4,
        JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
    auto install = GRef<JSCValue>::adopt(jsc_context_evaluate(context.get(), installer, -1));
    if (jsc_value_is_function(install.get()))
        call(install.get(), native);
    jsc_context_clear_exception(context.get());
}

// The window's calls. Each answers its message once, when the function's promise settles (the
// one that settles first answers; a promise settles once).
struct CallAnswer {
    GRef<WebKitUserMessage> message;
    bool fulfilled;
};

void answerCall(WebKitUserMessage* message, bool ok, const char* json) {
    webkit_user_message_send_reply(
        message, webkit_user_message_new(mirn::extension::callReply,
                                         g_variant_new("(bs)", ok, json ? json : "")));
}

void callSettled(JSCValue* value, gpointer data) {
    auto* answer = static_cast<CallAnswer*>(data);
    if (!answer->message)
        return;
    GUnique<char> json;
    if (answer->fulfilled && value && !jsc_value_is_undefined(value)) {
        json.reset(jsc_value_to_json(value, 0));
        jsc_context_clear_exception(jsc_value_get_context(value));
    }
    answerCall(answer->message.get(), answer->fulfilled, json.get());
    answer->message = {};
}

void freeCallAnswer(gpointer data) {
    delete static_cast<CallAnswer*>(data);
}

GRef<JSCValue> settleFunction(JSCContext* context, WebKitUserMessage* message, bool fulfilled) {
    return GRef<JSCValue>::adopt(
        jsc_value_new_function(context, nullptr, G_CALLBACK(callSettled),
                               new CallAnswer{GRef<WebKitUserMessage>::retain(message), fulfilled},
                               freeCallAnswer, G_TYPE_NONE, 1, JSC_TYPE_VALUE));
}

// Runs "(async function (__mirnArguments) { body })" with the argument and hands its promise the
// two answers.
void runCall(WebKitWebPage* page, WebKitUserMessage* message) {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)")))
        return answerCall(message, false, nullptr);
    const char* body = nullptr;
    const char* argument = nullptr;
    g_variant_get(parameters, "(&s&s)", &body, &argument);
    auto frame = mainFrameOf(page);
    if (!frame)
        return answerCall(message, false, nullptr);
    auto context = GRef<JSCContext>::adopt(webkit_frame_get_js_context(frame.get()));
    GUnique<char> source(
        g_strconcat("(async function (__mirnArguments) {\n", body, "\n})", nullptr));
    auto function = GRef<JSCValue>::adopt(jsc_context_evaluate(context.get(), source.get(), -1));
    auto promise = GRef<JSCValue>::adopt(
        jsc_value_is_function(function.get())
            ? jsc_value_function_call(function.get(), G_TYPE_STRING, argument, G_TYPE_NONE)
            : nullptr);
    if (!promise || !jsc_value_is_object(promise.get())) {
        jsc_context_clear_exception(context.get());
        return answerCall(message, false, nullptr);
    }
    auto fulfilled = settleFunction(context.get(), message, true);
    auto rejected = settleFunction(context.get(), message, false);
    GRef<JSCValue>::adopt(jsc_value_object_invoke_method(promise.get(), "then", JSC_TYPE_VALUE,
                                                         fulfilled.get(), JSC_TYPE_VALUE,
                                                         rejected.get(), G_TYPE_NONE));
    jsc_context_clear_exception(context.get());
}

gboolean receiveFromWindow(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), mirn::extension::callMessage) != 0)
        return FALSE;
    runCall(page, message);
    return TRUE;
}

void pageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(receiveFromWindow), nullptr);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(windowObjectCleared), nullptr);
    g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
}
