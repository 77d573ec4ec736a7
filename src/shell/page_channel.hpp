// Names shared by the native side and the bridge script; the build writes
// them into the script, so each is said once, here.
#pragma once

namespace tarnelle::shell {

// The script message handler the page posts its calls to.
inline constexpr char MESSAGE_HANDLER_NAME[] = "tarnelle";
// The page function through which the native side settles a callback.
inline constexpr char SETTLE_FUNCTION_NAME[] = "__tarnelleSettle";
// Where the per-run key waits for the bridge script, which takes it away.
inline constexpr char CALL_KEY_HOLDER_NAME[] = "__tarnelleCallKey";

}  // namespace tarnelle::shell
