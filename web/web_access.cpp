// The page fetch over libcurl.
#include "web/web_access.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <new>
#include <string_view>

#include "platform/reserved_memory.h"

namespace DUZI {

namespace {

// The request's own headers. The empty "Content-Type:", "Expect:" and
// "Proxy-Connection:" lines remove headers libcurl would add by itself to an
// empty POST or a proxied request, so only these two and what HTTP needs
// (Host, Content-Length) go out.
constexpr const char* kRequestHeaders[] = {
    "Accept: text/*",    "User-Agent: Vorn's Quelldesk Http Client", "Content-Type:", "Expect:",
    "Proxy-Connection:",
};

// Longest wait in one poll. Abort wakes the poll at once and libcurl shortens
// it to its own next time-out, so this only bounds a wait with nothing to do.
constexpr int kPollMillis = 10000;

constexpr std::string_view kHttps = "https://";

std::once_flag globalInitOnce;
CURLcode globalInitResult = CURLE_OK;

void InitLibcurlOnce() {
  std::call_once(globalInitOnce, [] { globalInitResult = curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string FirstEnv(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr) return value;
  }
  return {};
}

// Links are fetched as the page wrote them, except for the bytes a request
// line cannot carry: blanks and control bytes (which libcurl refuses) and
// bytes 0x80-0xFF (GBK text, which libcurl would encode in lower case) are
// percent-encoded in upper case, as the search URLs are. '%' stays, so
// encoded text is not encoded twice.
std::string EscapeForRequest(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The body of a page as it is read. A page of ordinary size grows in a
// string. One that passes kBodyInHeapBytes moves once into the
// address space of its cap, taken then and filled in order: only what has
// come in is resident, so a page near the cap holds no more than itself (a
// string grown by doubling held up to one and a half times the cap while it
// was copied), and whatever it held is given back to the system at once.
// The reservation is for large pages only: mapped and unmapped for every
// page, it cost each fetch fresh page faults and, in a process of several
// threads, a TLB shootdown on every other core running it.
class BodyBuffer {
 public:
  BodyBuffer() = default;
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  static constexpr std::size_t kFirstBytes = 16384;  // a contact page fits

  // Appends n bytes, within limit bytes in all (the caller checks); false
  // when the memory cannot be had.
  bool Append(const char* data, std::size_t n, std::uint64_t limit) {
    if (data_ == nullptr && size_ + n <= kBodyInHeapBytes) {
      try {
        // Grown by doubling from kFirstBytes, never past the limit: a fetch
        // with a small cap holds no more than its cap.
        if (size_ + n > heap_.capacity()) {
          const std::size_t cap = static_cast<std::size_t>(std::min<std::uint64_t>(limit, kBodyInHeapBytes));
          heap_.reserve(std::min(std::max({heap_.capacity() * 2, size_ + n, kFirstBytes}), cap));
        }
        heap_.append(data, n);
      } catch (const std::bad_alloc&) {
        return false;
      }
      size_ += n;
      return true;
    }
    if (data_ == nullptr) {
      if (!reservation_.Reserve(static_cast<std::size_t>(std::max<std::uint64_t>(limit, 1))) ||
          !reservation_.Use(heap_.size()))
        return false;
      data_ = reservation_.data();
      std::memcpy(data_, heap_.data(), heap_.size());
      std::string().swap(heap_);
    }
    if (!reservation_.Use(size_ + n)) return false;
    std::memcpy(data_ + size_, data, n);
    size_ += n;
    return true;
  }
  // The page read, handed over.
  std::string Take() {
    if (data_ == nullptr) return std::move(heap_);
    return std::string(data_, size_);
  }

 private:
  std::string heap_;      // the page while it is no larger than kBodyInHeapBytes
  nalvex::platform::ReservedMemory reservation_;
  char* data_ = nullptr;  // reservation_'s memory, once it is larger
  std::size_t size_ = 0;
};

struct Transfer {
  CURL* handle = nullptr;
  std::uint64_t maxBytes = 0;
  BodyBuffer body;
  bool finalHeaders = false;  // the final response's header block is complete
  bool notOk = false;         // the body of a non-200 answer was refused
  bool outOfMemory = false;
  bool tooLarge = false;  // the body is larger than maxBytes
  // Headers of the latest header block (cleared at each status line, so an
  // interim answer's do not stay).
  std::string retryAfter;
  std::string location;
  std::string date;
  std::string encoding;  // Content-Encoding
};

// Trims blanks and the line end.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The value of header line when its name is name (case-insensitive).
bool HeaderValue(std::string_view line, std::string_view name, std::string& value) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char a = line[i], b = name[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  value = std::string(Trim(line.substr(name.size() + 1)));
  return true;
}

long ResponseCode(CURL* handle) {
  long code = 0;
  if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) return -1;
  return code;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->retryAfter.clear();
    t->location.clear();
    t->date.clear();
    t->encoding.clear();
  }
  if (HeaderValue(line, "retry-after", t->retryAfter) || HeaderValue(line, "location", t->location) ||
      HeaderValue(line, "date", t->date) || HeaderValue(line, "content-encoding", t->encoding))
    return size * count;
  if (line == "\r\n" || line == "\n") {
    // The end of a header block; interim (1xx) answers are followed by more.
    long code = ResponseCode(t->handle);
    t->finalHeaders = code >= 200 || code < 0;
    // The body of an answer other than 200 is never read, so the fetch ends
    // with its headers rather than waiting for a body that may be slow.
    if (t->finalHeaders && code != 200) {
      t->notOk = true;
      return 0;
    }
    // A page announced too large is refused before any of it is read.
    curl_off_t length = -1;
    if (code == 200 &&
        curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
        static_cast<std::uint64_t>(length) > t->maxBytes) {
      t->tooLarge = true;
      return 0;
    }
  }
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->body.empty()) {
    // First chunk: an answer other than 200 leaves the caller's page as it
    // was, so its body is not read at all.
    if (ResponseCode(t->handle) != 200) {
      t->notOk = true;
      return 0;
    }
  }
  // Checked per chunk, so a body without a length (or one longer than its
  // length said) is cut as it passes the limit, not read to its end.
  if (n > t->maxBytes - t->body.size()) {
    t->tooLarge = true;
    return 0;
  }
  if (!t->body.Append(data, n, t->maxBytes)) {
    t->outOfMemory = true;
    return 0;
  }
  return n;
}

int TransportError(CURLcode code, const char* detail, std::string& page) {
  std::string text = curl_easy_strerror(code);
  if (detail != nullptr && detail[0] != '\0' && text != detail) {
    text += ": ";
    text += detail;
  }
  if (text.size() > kMaxErrorText) text.resize(kMaxErrorText);
  page = std::move(text);
  return kTransportErrorBase + static_cast<int>(code);
}

// Owns the easy handle, its header list and the multi handle that runs it
// for one fetch.
struct Handles {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  CURLM* multi = curl_multi_init();
  bool added = false;  // handle is in multi
  ~Handles() {
    if (added) curl_multi_remove_handle(multi, handle);
    if (handle != nullptr) curl_easy_cleanup(handle);
    if (multi != nullptr) curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
  }
};

CURLcode FromMulti(CURLMcode code) {
  return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
}

}  // namespace

// The DNS cache the fetches share, with the locks libcurl asks for.
struct CWebAccess::Share {
  CURLSH* handle = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];

  Share() {
    handle = curl_share_init();
    if (handle == nullptr) return;
    if (curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::Lock) != CURLSHE_OK ||
        curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::Unlock) != CURLSHE_OK ||
        curl_share_setopt(handle, CURLSHOPT_USERDATA, this) != CURLSHE_OK ||
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK) {
      // Fetches then keep their own DNS cache.
      curl_share_cleanup(handle);
      handle = nullptr;
    }
  }
  ~Share() {
    if (handle != nullptr) curl_share_cleanup(handle);
  }

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks[Index(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks[Index(data)].unlock();
  }
  static size_t Index(curl_lock_data data) {
    return data >= 0 && data < CURL_LOCK_DATA_LAST ? static_cast<size_t>(data) : 0;
  }
};

CWebAccess::CWebAccess(std::string /*agent*/, unsigned long /*context*/, unsigned long accessType,
                       const char* proxyName, const char* proxyBypass, unsigned long /*flags*/) {
  InitLibcurlOnce();
  if (globalInitResult == CURLE_OK) share_ = std::make_unique<Share>();

  if (accessType == kAccessDirect) return;
  if (accessType == kAccessProxy) {
    proxy_ = httpsProxy_ = proxyName != nullptr ? proxyName : "";
    noProxy_ = proxyBypass != nullptr ? proxyBypass : "";
    return;
  }
  proxy_ = FirstEnv({"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"});
  httpsProxy_ = FirstEnv({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
  noProxy_ = FirstEnv({"no_proxy", "NO_PROXY"});
}

// A fetch under way, as Abort sees it. Registered in the client's list from
// before its transfer starts until after it has stopped touching its multi
// handle; Abort wakes the multi only while the entry is registered, so it
// never wakes a handle that is gone.
struct CWebAccess::InFlight {
  CURLM* multi = nullptr;
  std::atomic<bool> aborted{false};
  InFlight* prev = nullptr;
  InFlight* next = nullptr;
};

CWebAccess::~CWebAccess() = default;

bool CWebAccess::Enter(InFlight& fetch) {
  std::lock_guard<std::mutex> guard(flightLock_);
  if (aborted_) return false;
  fetch.next = inFlight_;
  if (inFlight_ != nullptr) inFlight_->prev = &fetch;
  inFlight_ = &fetch;
  return true;
}

void CWebAccess::Leave(InFlight& fetch) {
  std::lock_guard<std::mutex> guard(flightLock_);
  if (fetch.prev != nullptr) {
    fetch.prev->next = fetch.next;
  } else {
    inFlight_ = fetch.next;
  }
  if (fetch.next != nullptr) fetch.next->prev = fetch.prev;
  fetch.prev = fetch.next = nullptr;
}

void CWebAccess::Abort() {
  std::lock_guard<std::mutex> guard(flightLock_);
  aborted_ = true;
  // Each fetch's own flag, so a ClearAbort right after cannot undo the abort
  // of a fetch that has not yet looked.
  for (InFlight* fetch = inFlight_; fetch != nullptr; fetch = fetch->next) {
    fetch->aborted = true;
    curl_multi_wakeup(fetch->multi);
  }
}

void CWebAccess::ClearAbort() {
  std::lock_guard<std::mutex> guard(flightLock_);
  aborted_ = false;
}

void CWebAccess::SetLimits(const FetchLimits& limits) {
  std::lock_guard<std::mutex> guard(limitsLock_);
  limits_ = limits;
}

FetchLimits CWebAccess::Limits() const {
  std::lock_guard<std::mutex> guard(limitsLock_);
  return limits_;
}

void SplitUrl(const std::string& url, std::string& host, std::string& objectPath) {
  std::string rest = url;
  if (rest.starts_with(kHttps)) {
    rest.erase(0, kHttps.size());
  } else if (rest.find("http") != std::string::npos) {
    rest.erase(0, 7);
  }
  const size_t slash = rest.find('/');
  if (slash == std::string::npos) {
    host = rest;
    objectPath.clear();
  } else {
    host = rest.substr(0, slash);
    objectPath = rest.substr(slash + 1);
  }
}

std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value, std::string_view dateHeader,
                                                    std::int64_t now) {
  value = Trim(value);
  if (value.empty()) return std::nullopt;
  constexpr std::int64_t kMaxSeconds = 2147483647;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::int64_t seconds = 0;
    for (char c : value) {
      seconds = seconds * 10 + (c - '0');
      if (seconds > kMaxSeconds) return std::chrono::seconds(kMaxSeconds);
    }
    return std::chrono::seconds(seconds);
  }
  // curl_getdate reads the three HTTP-date forms (and a few more).
  const std::string text(value);
  const time_t when = curl_getdate(text.c_str(), nullptr);
  if (when == -1) return std::nullopt;
  std::int64_t reference = now;
  const std::string date(Trim(dateHeader));
  if (!date.empty()) {
    const time_t served = curl_getdate(date.c_str(), nullptr);
    if (served != -1) reference = served;
  }
  const std::int64_t wait = static_cast<std::int64_t>(when) - reference;
  return std::chrono::seconds(std::clamp<std::int64_t>(wait, 0, kMaxSeconds));
}

int CWebAccess::FetchPage(std::string url, std::string& page) {
  nalvex::FetchInfo info;
  return FetchPageInfo(std::move(url), page, info);
}

int CWebAccess::FetchPageInfo(std::string url, std::string& page, nalvex::FetchInfo& info) {
  info = nalvex::FetchInfo{};
  if (globalInitResult != CURLE_OK) return kNoHandle;
  const bool secure = url.starts_with(kHttps);
  std::string host, objectPath;
  SplitUrl(url, host, objectPath);
  const std::string target =
      std::string(secure ? "https://" : "http://") + host + "/" + EscapeForRequest(objectPath);
  const FetchLimits limits = Limits();

  // Declared before the handles, so they outlive them: libcurl may still
  // touch the error buffer while an aborted transfer is taken down.
  Transfer transfer;
  char detail[CURL_ERROR_SIZE] = {};
  Handles easy;
  if (easy.handle == nullptr || easy.multi == nullptr) return kNoHandle;
  for (const char* line : kRequestHeaders) {
    curl_slist* appended = curl_slist_append(easy.headers, line);
    if (appended == nullptr) return kNoHandle;
    easy.headers = appended;
  }

  transfer.handle = easy.handle;
  transfer.maxBytes = limits.maxPageBytes;
  CURL* h = easy.handle;
  CURLcode set = CURLE_OK;
  auto opt = [&](CURLoption option, auto value) {
    if (set == CURLE_OK) set = curl_easy_setopt(h, option, value);
  };
  opt(CURLOPT_ERRORBUFFER, detail);
  opt(CURLOPT_URL, target.c_str());
  opt(CURLOPT_PATH_AS_IS, 1L);
  opt(CURLOPT_PROTOCOLS_STR, secure ? "https" : "http");
  opt(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  opt(CURLOPT_POST, 1L);
  opt(CURLOPT_POSTFIELDS, "");
  opt(CURLOPT_POSTFIELDSIZE, 0L);
  opt(CURLOPT_HTTPHEADER, easy.headers);
  opt(CURLOPT_PROXY, secure ? httpsProxy_.c_str() : proxy_.c_str());
  // Always set, so libcurl does not read a bypass list of its own.
  opt(CURLOPT_NOPROXY, noProxy_.c_str());
  opt(CURLOPT_NOSIGNAL, 1L);
  opt(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeout.count()));
  opt(CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedLimit);
  opt(CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.lowSpeedTime.count()));
  opt(CURLOPT_HEADERFUNCTION, &OnHeader);
  opt(CURLOPT_HEADERDATA, &transfer);
  opt(CURLOPT_WRITEFUNCTION, &OnBody);
  opt(CURLOPT_WRITEDATA, &transfer);
  // An aborted fetch does not wait for a host name lookup still under way.
  opt(CURLOPT_QUICK_EXIT, 1L);
  if (share_ != nullptr && share_->handle != nullptr) opt(CURLOPT_SHARE, share_->handle);
  if (set != CURLE_OK) return TransportError(set, detail, page);

  // The transfer runs on a multi handle of its own rather than through
  // curl_easy_perform, so that Abort can wake its wait at once
  // (curl_multi_wakeup); libcurl's progress callback would only be called
  // about once a second while the server is silent.
  InFlight fetch;
  fetch.multi = easy.multi;
  if (!Enter(fetch)) return nalvex::kFetchAborted;
  struct LeaveOnReturn {
    CWebAccess* client;
    InFlight* fetch;
    ~LeaveOnReturn() { client->Leave(*fetch); }
  } leave{this, &fetch};

  const CURLMcode added = curl_multi_add_handle(easy.multi, h);
  if (added != CURLM_OK) return kNoHandle;
  easy.added = true;
  CURLcode done = CURLE_OK;
  for (;;) {
    int running = 0;
    CURLMcode step = curl_multi_perform(easy.multi, &running);
    if (step != CURLM_OK) {
      done = FromMulti(step);
      break;
    }
    int queued = 0;
    const CURLMsg* message = curl_multi_info_read(easy.multi, &queued);
    if (message != nullptr && message->msg == CURLMSG_DONE) {
      done = message->data.result;
      break;
    }
    if (fetch.aborted) return nalvex::kFetchAborted;
    step = curl_multi_poll(easy.multi, nullptr, 0, kPollMillis, nullptr);
    if (step != CURLM_OK) {
      done = FromMulti(step);
      break;
    }
    if (fetch.aborted) return nalvex::kFetchAborted;
  }

  if (transfer.outOfMemory) return TransportError(CURLE_OUT_OF_MEMORY, nullptr, page);
  if (transfer.tooLarge) {
    const std::string detail = "the page is larger than " + std::to_string(limits.maxPageBytes) + " bytes";
    return TransportError(CURLE_FILESIZE_EXCEEDED, detail.c_str(), page);
  }
  if (!transfer.finalHeaders && (done == CURLE_UNSUPPORTED_PROTOCOL || done == CURLE_WEIRD_SERVER_REPLY)) {
    // The request went out but what came back has no readable status line.
    long sent = 0;
    if (curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK && sent > 0) return kStatusUnreadable;
  }
  // Once the answer's headers are in, its status decides, whatever happened
  // to the body afterwards (the body of an answer other than 200 is not read).
  if (done == CURLE_OK || transfer.finalHeaders || transfer.notOk) {
    const long status = ResponseCode(h);
    if (status <= 0 || status > 999) return kStatusUnreadable;
    info.status = static_cast<int>(status);
    if (!transfer.retryAfter.empty())
      info.retryAfter =
          ParseRetryAfter(transfer.retryAfter, transfer.date, static_cast<std::int64_t>(time(nullptr)));
    info.redirect = status >= 300 && status <= 399;
    if (info.redirect) info.location = transfer.location;
    if (status != 200) return static_cast<int>(status);
    if (done != CURLE_OK) return TransportError(done, detail, page);
    // No encoding is asked for, so a body in one (gzip, br...) cannot be
    // read as the page.
    std::string encoding = transfer.encoding;
    for (char& c : encoding)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!encoding.empty() && encoding != "identity") {
      const std::string what =
          "the page comes in an encoding that was not asked for (" + transfer.encoding + ")";
      return TransportError(CURLE_BAD_CONTENT_ENCODING, what.c_str(), page);
    }
    page = transfer.body.Take();
    return nalvex::kFetchOk;
  }
  return TransportError(done, detail, page);
}

}  // namespace DUZI
