/*
 * Hands the three outside addresses to the program from build-time macros; a build that leaves any
 * of them undefined stops at the #error below.
 */
#include "app_config.h"

#if !defined(KV_SERVICE_ORIGIN) || !defined(KV_GATEWAY_HOST) || !defined(KV_IP_ECHO_ORIGIN)
#error "the build sets KV_SERVICE_ORIGIN, KV_GATEWAY_HOST and KV_IP_ECHO_ORIGIN"
#endif

namespace kv::config {

std::string_view service_origin() { return KV_SERVICE_ORIGIN; }
std::string_view gateway_host() { return KV_GATEWAY_HOST; }
std::string_view ip_echo_origin() { return KV_IP_ECHO_ORIGIN; }

}  // namespace kv::config
