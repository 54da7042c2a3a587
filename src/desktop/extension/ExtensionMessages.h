#pragma once

// The user messages between the window and its web process extension.
namespace mirn::extension {

// Page → window, for every bridge post: handler, JSON body, whether the frame is the main frame,
// the frame's document URL, and whether the page waits for a reply ("(ssbsb)"). The reply,
// "(bs)": whether it succeeded, and the value as JSON text or the error message.
inline constexpr const char* bridgeMessage = "mirn-bridge";
inline constexpr const char* bridgeReply = "mirn-bridge-reply";

// Window → page: an asynchronous function body run in the main frame's page world with one
// argument, named __mirnArguments ("(ss)": the body, the argument). The reply, "(bs)": whether it
// settled without an error, and the value it settled with as JSON text ("" for none).
inline constexpr const char* callMessage = "mirn-call";
inline constexpr const char* callReply = "mirn-call-reply";

} // namespace mirn::extension
