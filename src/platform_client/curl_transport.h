#pragma once
// The real transport: one libcurl easy handle per client.
//
// Every request: HTTP/1.1 with "Connection: close" and a fresh connection
// that is closed after the response (a load balancer may have dropped an idle
// one); its own time-out; redirects returned, not followed; http and https
// only; TLS peer and host verified against the system's trusted roots, plus
// the roots in `ca_bundle` when given (both are trusted: the system roots
// stay in force). Verification cannot be switched off. Proxies come from the
// usual environment variables (https_proxy/HTTPS_PROXY, http_proxy,
// no_proxy/NO_PROXY; as in every libcurl program, upper-case HTTP_PROXY is
// ignored).

#include <memory>
#include <string>

#include "platform_client/http_transport.h"

namespace kalvora::platform_client {

#ifndef _WIN32
// Where the system's trusted roots live on Debian; kept beside CA_BUNDLE.
// On Windows the roots are those of the Windows certificate store.
inline constexpr const char* SYSTEM_CA_DIRECTORY = "/etc/ssl/certs";
#endif

std::unique_ptr<HttpTransport> make_curl_transport(const std::string& ca_bundle = {});

// The factory for a session. Throws foundations::ConfigurationError when
// `ca_bundle` is given but is not a readable file, so that a wrong setting
// stops the run at start rather than failing every request.
TransportFactory make_curl_transport_factory(const std::string& ca_bundle);

}  // namespace kalvora::platform_client
