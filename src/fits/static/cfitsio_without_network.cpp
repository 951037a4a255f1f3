// A stand-in for the few libcurl entry points that CFITSIO's static library refers to.
//
// CFITSIO reaches libcurl only from its http/https/ftp drivers, when a file name is a
// URL. This tool opens local files alone (every input is checked to be a regular file
// before CFITSIO sees it), so these functions are never called in a run; they exist so
// that the static library links without libcurl and the thirty-odd libraries behind it,
// whose loading would otherwise cost more than the repair of a small frame. Should a
// URL ever reach CFITSIO, every call fails and CFITSIO reports that it cannot open the
// file, as it does when the network is down.
//
// The declarations follow libcurl's ABI (CURLcode is an int-sized enum, CURL an opaque
// handle, curl_easy_setopt variadic); curl's own header is not needed.

namespace {
constexpr int kCurleFailedInit = 2;  // CURLE_FAILED_INIT: "a function was not initialised"
}  // namespace

extern "C" {

int curl_global_init(long /*flags*/) { return kCurleFailedInit; }
void curl_global_cleanup(void) {}
void* curl_easy_init(void) { return nullptr; }
int curl_easy_setopt(void* /*handle*/, int /*option*/, ...) { return kCurleFailedInit; }
int curl_easy_perform(void* /*handle*/) { return kCurleFailedInit; }
void curl_easy_cleanup(void* /*handle*/) {}

}  // extern "C"
