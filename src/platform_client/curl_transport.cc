#include "platform_client/curl_transport.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <fstream>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>
#endif

#include "foundations/atomic_file.h"
#include "foundations/errors.h"
#include "foundations/file_path.h"
#include "platform_client/errors.h"

namespace kalvora::platform_client {
namespace {

// Not std::call_once: MinGW's stays locked when the initialiser throws, and
// every later client would hang instead of failing the same way.
void init_curl_once() {
  static std::mutex mutex;
  static bool done = false;
  std::lock_guard lock(mutex);
  if (done) return;
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    throw TransportFailure("The HTTP library could not be initialised");
  }
  done = true;
}

size_t append_body(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) throw TransportFailure("Out of memory while building a request");
    list = next;
  }
};

#ifdef _WIN32
// Schannel trusts the Windows certificate store, where IT installs the
// hospital's roots, until a CA file is given: the file then becomes the only
// source of trusted roots. So the roots of the store's "ROOT" collection
// (machine, user and group-policy roots) go into the same bundle as those
// of CA_BUNDLE, and both stay trusted.
std::string windows_root_certificates() {
  std::string pem;
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) return pem;
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    DWORD size = 0;
    const DWORD format = CRYPT_STRING_BASE64HEADER;
    if (!CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, format, nullptr, &size)) {
      continue;
    }
    std::string text(size, '\0');
    if (!CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, format, text.data(),
                              &size)) {
      continue;
    }
    text.resize(size);
    pem += text;
    pem += "\n";
  }
  CertCloseStore(store, 0);
  return pem;
}

// The roots to trust beside the store: the CA_BUNDLE file's, then the
// store's. Read once per client; a file that cannot be read leaves the
// store alone in force, as the factory has checked the file already.
std::string trusted_roots_with(const std::string& ca_bundle) {
  std::string pem;
  try {
    pem = foundations::read_file(ca_bundle);
  } catch (const foundations::FileError&) {
  }
  if (!pem.empty() && pem.back() != '\n') pem += "\n";
  return pem + windows_root_certificates();
}
#endif

// curl's detail where it has one. Schannel's names only the Windows call
// ("CertGetCertificateChain trust error ..."), so a refused certificate
// also gets curl's plain words for the user.
std::string failure_text(CURLcode code, const char* detail) {
  if (detail[0] == '\0') return curl_easy_strerror(code);
  std::string text = detail;
  if (code == CURLE_PEER_FAILED_VERIFICATION && text.find("certificate") == std::string::npos) {
    text = fmt::format("{} ({})", curl_easy_strerror(code), text);
  }
  return text;
}

class CurlTransport : public HttpTransport {
 public:
  explicit CurlTransport(std::string ca_bundle) : ca_bundle_(std::move(ca_bundle)) {
#ifdef _WIN32
    if (!ca_bundle_.empty()) trusted_roots_ = trusted_roots_with(ca_bundle_);
#endif
    init_curl_once();
    handle_ = curl_easy_init();
    if (handle_ == nullptr) throw TransportFailure("The HTTP library could not create a client");
  }
  ~CurlTransport() override { curl_easy_cleanup(handle_); }

  HttpResponse send(const HttpRequest& request) override {
    HeaderList headers;
    headers.add("Connection: close");
    // Without this, a body over 1 kB waits a second for "100 Continue".
    headers.add("Expect:");
    for (const auto& [name, value] : request.headers) headers.add(name + ": " + value);

    // The handle keeps pointers to the header list and the error buffer;
    // resetting it on the way out leaves none dangling.
    struct ResetOnExit {
      CURL* handle;
      ~ResetOnExit() { curl_easy_reset(handle); }
    } reset_on_exit{handle_};

    HttpResponse response;
    char error[CURL_ERROR_SIZE] = {};
    auto set = [&](CURLoption option, auto value) {
      CURLcode code = curl_easy_setopt(handle_, option, value);
      if (code != CURLE_OK) throw TransportFailure(curl_easy_strerror(code));
    };

    set(CURLOPT_ERRORBUFFER, error);
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // Signal-based DNS time-outs would crash a threaded program.
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Connections are never reused: a load balancer may have dropped an idle
    // one, and a request sent on it fails after the full time-out.
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
    set(CURLOPT_FOLLOWLOCATION, 0L);
    // The path is sent exactly as built; no "/../" is resolved on the way.
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
    // Where the revocation lists cannot be fetched (a closed hospital
    // network), Schannel would refuse every server; a certificate known to
    // be revoked is still refused.
    set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    if (!ca_bundle_.empty()) {
      curl_blob roots{trusted_roots_.data(), trusted_roots_.size(), CURL_BLOB_NOCOPY};
      set(CURLOPT_CAINFO_BLOB, &roots);
    }
#else
    if (!ca_bundle_.empty()) {
      // CAINFO alone would replace the system roots; the directory keeps them.
      set(CURLOPT_CAINFO, ca_bundle_.c_str());
      set(CURLOPT_CAPATH, SYSTEM_CA_DIRECTORY);
    }
#endif
    set(CURLOPT_ACCEPT_ENCODING, "");
    set(CURLOPT_USERAGENT, "Kalvora-Dashboard");
    set(CURLOPT_HTTPHEADER, headers.list);
    set(CURLOPT_WRITEFUNCTION, &append_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&response.body));

    if (request.method == "GET") {
      set(CURLOPT_HTTPGET, 1L);
    } else {
      if (request.method != "POST") set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      set(CURLOPT_POSTFIELDS, request.body.c_str());
    }

    CURLcode code = curl_easy_perform(handle_);
    if (code != CURLE_OK) {
      throw TransportFailure(failure_text(code, error));
    }
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
  }

 private:
  std::string ca_bundle_;
#ifdef _WIN32
  std::string trusted_roots_;  // PEM: the bundle's roots and the store's
#endif
  CURL* handle_ = nullptr;
};

}  // namespace

std::unique_ptr<HttpTransport> make_curl_transport(const std::string& ca_bundle) {
  return std::make_unique<CurlTransport>(ca_bundle);
}

TransportFactory make_curl_transport_factory(const std::string& ca_bundle) {
  if (!ca_bundle.empty() && !std::ifstream(foundations::utf8_path(ca_bundle)).good()) {
    throw foundations::ConfigurationError(fmt::format(
        "CA_BUNDLE: the file of trusted root certificates \"{}\" cannot be read", ca_bundle));
  }
  return [ca_bundle] { return make_curl_transport(ca_bundle); };
}

}  // namespace kalvora::platform_client
