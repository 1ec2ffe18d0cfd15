#include "http/api_connection.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "http/api_files.hpp"
#include "http/api_jobs.hpp"
#include "http/api_operations.hpp"
#include "http/api_router.hpp"
#include "http/api_uploads.hpp"

namespace velk::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto kLinger = std::chrono::seconds(2);
constexpr std::size_t kReadBytes = 64 * 1024;
constexpr std::size_t kFileChunk = 256 * 1024;
// While a job runs, bytes that arrive (a pipelined request) are kept up to
// this much; past it the connection stops watching until the answer is out.
constexpr std::size_t kWatchBytes = 64 * 1024;
// After a refusal the rest of a body is read and dropped up to this many
// bytes, so the client can finish sending and read the answer on a
// connection that stays usable; a longer rest is left and the connection
// closes.
constexpr std::uint64_t kDrainBudget = 16 * 1024 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
const std::string kKeepAliveValue =
    fmt::format("timeout={}, max={}", kIdleWait.count(), kKeepAliveRequests);

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool less_name(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lower(x) < lower(y); });
}

bool equals_lower(std::string_view value, std::string_view word) {
  return value.size() == word.size() && std::equal(value.begin(), value.end(), word.begin(),
                                                   [](char x, char y) { return lower(x) == y; });
}

// Whether a read failed on what the client sent (not on the client going
// away or stalling).
bool is_malformed(const error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

// The request reader: Beast's parser with our own handling of what it finds.
// Fields are kept in order with their values as received, at most
// kHeaderFields of them; body bytes go to `sink` as they are parsed, never
// held here.
class RequestReader final : public bhttp::basic_parser<true> {
 public:
  // Reads into `into`, emptied first (the connection's request, whose
  // storage serves one request after another).
  explicit RequestReader(ApiRequest& into) : request(into) {
    request.method.clear();
    request.target.clear();
    request.path.clear();
    request.headers.clear();
  }

  ApiRequest& request;
  // Receives each piece of the body; false stops the reading (`stopped`).
  // Without a sink the body is read and dropped.
  std::function<bool(std::string_view)> sink;
  bool stopped = false;
  bool too_many_fields = false;

 private:
  void on_request_impl(bhttp::verb, beast::string_view method, beast::string_view target, int,
                       error_code&) override {
    request.method.assign(method.data(), method.size());
    request.target.assign(target.data(), target.size());
  }
  void on_response_impl(int, beast::string_view, int, error_code&) override {}
  void on_field_impl(bhttp::field, beast::string_view name, beast::string_view value,
                     error_code& ec) override {
    if (request.headers.size() >= kHeaderFields) {
      too_many_fields = true;
      ec = bhttp::error::header_limit;
      return;
    }
    request.headers.emplace_back(std::string(name.data(), name.size()),
                                 std::string(value.data(), value.size()));
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(beast::string_view body, error_code& ec) override {
    return take(body, ec);
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code& ec) override {
    return take(body, ec);
  }
  void on_finish_impl(error_code&) override {}

  std::size_t take(beast::string_view body, error_code& ec) {
    if (sink && !sink(std::string_view(body.data(), body.size()))) {
      stopped = true;
      ec = bhttp::error::body_limit;
    }
    return body.size();
  }
};

// At most kJsonBodyReaders JSON bodies are read at once; the others wait
// their turn without reading.
class BodyGate {
 public:
  explicit BodyGate(std::size_t permits) : free_(permits) {}
  void acquire(std::function<void()> go) {
    std::unique_lock lock(mutex_);
    if (free_ == 0) {
      waiting_.push_back(std::move(go));
      return;
    }
    --free_;
    lock.unlock();
    go();
  }
  void release() {
    std::unique_lock lock(mutex_);
    if (waiting_.empty()) {
      ++free_;
      return;
    }
    std::function<void()> next = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    next();
  }

 private:
  std::mutex mutex_;
  std::size_t free_;
  std::deque<std::function<void()>> waiting_;
};

class Connection;

}  // namespace

class ConnectionHub : public std::enable_shared_from_this<ConnectionHub> {
 public:
  explicit ConnectionHub(const ApiState& s) : state(s), gate(kJsonBodyReaders) {}

  void add(Connection* c, const std::shared_ptr<Connection>& shared);
  void remove(Connection* c) {
    std::lock_guard lock(mutex_);
    open_.erase(c);
  }
  bool stopping() const { return stopping_.load(std::memory_order_acquire); }
  void stop();

  // Runs `task` on a thread of its own; wait_for_requests waits for it.
  bool run_thread(std::function<void()> task) {
    {
      std::lock_guard lock(threads_mutex_);
      ++threads_;
    }
    try {
      std::thread([self = shared_from_this(), task = std::move(task)]() mutable {
        {
          std::function<void()> t = std::move(task);
          t();
        }
        std::lock_guard lock(self->threads_mutex_);
        if (--self->threads_ == 0) self->threads_done_.notify_all();
      }).detach();
      return true;
    } catch (const std::system_error&) {
      std::lock_guard lock(threads_mutex_);
      --threads_;
      return false;
    }
  }
  void wait_for_requests() {
    std::unique_lock lock(threads_mutex_);
    threads_done_.wait(lock, [&] { return threads_ == 0; });
  }

  const ApiState state;
  BodyGate gate;

 private:
  std::mutex mutex_;
  std::atomic<bool> stopping_{false};
  std::unordered_map<Connection*, std::weak_ptr<Connection>> open_;
  std::mutex threads_mutex_;
  std::condition_variable threads_done_;
  int threads_ = 0;
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<ConnectionHub> hub, ApiSocket socket)
      : hub_(std::move(hub)), stream_(std::move(socket)) {
    // The answer is first written straight from the handler that made it;
    // only what the socket does not take at once waits for the socket.
    error_code ignored;
    stream_.socket().non_blocking(true, ignored);
  }
  ~Connection() {
    release_gate();
    hub_->remove(this);
  }

  void start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      if (self->hub_->stopping()) return self->close_now();
      self->await_request();
    });
  }

  // From the hub, on any thread.
  void stop() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      self->stopping_ = true;
      if (self->phase_ == Phase::Idle || self->phase_ == Phase::Header) self->close_now();
    });
  }

 private:
  enum class Phase { Idle, Header, Body, Job, Writing, Closing };
  enum class BodyUse { Drop, Json, Upload };

  // --- Reading a request ---------------------------------------------------

  void await_request() {
    phase_ = Phase::Idle;
    if (stopping_) return close_now();
    // Bytes already here (a pipelined request) are taken up by a handler of
    // their own, so a run of them never nests one answer inside another.
    if (buffer_.size() > 0) {
      return net::post(stream_.get_executor(), [self = shared_from_this()] {
        if (!self->closed_) self->read_header();
      });
    }
    stream_.expires_after(kIdleWait);
    stream_.async_read_some(buffer_.prepare(kReadBytes),
                            [self = shared_from_this()](error_code ec, std::size_t n) {
                              if (self->closed_) return;
                              if (ec) return self->close_now();
                              self->buffer_.commit(n);
                              self->read_header();
                            });
  }

  void read_header() {
    phase_ = Phase::Header;
    reader_.emplace(request_);
    reader_->header_limit(kHeaderBytes);
    // Every route applies its own body limits. (This Beast compares a
    // declared length with an unset limit as past it, so no limit is the
    // largest one.)
    reader_->body_limit(std::numeric_limits<std::uint64_t>::max());
    // A header that came whole with its first read is taken up at once.
    error_code parsed;
    buffer_.consume(reader_->put(buffer_.data(), parsed));
    if (parsed != bhttp::error::need_more) return on_header(parsed);
    // The deadline of the whole header runs from its first byte, which is
    // here now.
    stream_.expires_after(kHeaderDeadline);
    bhttp::async_read_header(stream_, buffer_, *reader_,
                             [self = shared_from_this()](error_code ec, std::size_t) {
                               if (self->closed_) return;
                               self->on_header(ec);
                             });
  }

  void on_header(error_code ec) {
    if (ec == bhttp::error::header_limit) {
      return respond(ApiResponse{431, "", ""}, true);
    }
    if (ec == bhttp::error::bad_content_length) return refuse_declared_length();
    if (ec) {
      // A request that cannot be read as HTTP gets its 400; a client that
      // went away or stalled gets nothing.
      if (is_malformed(ec)) {
        return respond(ApiResponse{400, "", ""}, true);
      }
      return close_now();
    }
    ApiRequest& request = reader_->request;
    const std::string_view target = request.target;
    request.path = percent_decoded(target.substr(0, target.find('?')));
    head_ = request.method == "HEAD";
    keep_alive_ = reader_->keep_alive();
    const std::string* expect = request.header("Expect");
    expect_continue_ = expect != nullptr && equals_lower(*expect, "100-continue");

    ApiRouting routing = route_api_request(hub_->state, request);
    switch (routing.kind) {
      case ApiRouting::Kind::Answer:
        return answer_unread(std::move(routing.answer));
      case ApiRouting::Kind::Job:
        job_ = std::move(routing.job);
        if (!reader_->is_done()) return drop_body_then([this] { start_job(std::move(job_)); });
        return start_job(std::move(job_));
      case ApiRouting::Kind::JsonPost:
        return begin_json_post(routing.capture);
      case ApiRouting::Kind::Upload:
        return begin_upload();
    }
  }

  // A Content-Length the parser refuses (past 64 bits, or no number): the
  // routes that read a body refuse it as too large, after the guard; the
  // others answer 400.
  void refuse_declared_length() {
    ApiRequest& request = reader_->request;
    const std::string_view target = request.target;
    request.path = percent_decoded(target.substr(0, target.find('?')));
    ApiRouting routing = route_api_request(hub_->state, request);
    switch (routing.kind) {
      case ApiRouting::Kind::Answer:
        return respond(std::move(routing.answer), true);
      case ApiRouting::Kind::Upload:
        return respond(api_error_response(413, msg::kUploadTooLarge), true);
      case ApiRouting::Kind::JsonPost:
        return respond(api_body_too_large(), true);
      case ApiRouting::Kind::Job:
        break;
    }
    respond(ApiResponse{400, "", ""}, true);
  }

  // A refusal decided before the body was read: the body is read and
  // dropped first when it is short enough, else the connection closes with
  // the answer. A client that waits for "100 Continue" has sent nothing.
  void answer_unread(ApiResponse&& answer) {
    if (reader_->is_done()) return respond(std::move(answer), false);
    const boost::optional<std::uint64_t> length = reader_->content_length_remaining();
    if (expect_continue_ || !length || *length > kDrainBudget) {
      return respond(std::move(answer), true);
    }
    pending_answer_ = std::move(answer);
    drop_body_then([this] { respond(std::move(*pending_answer_), false); });
  }

  void drop_body_then(std::function<void()> then) {
    body_use_ = BodyUse::Drop;
    reader_->sink = nullptr;
    after_body_ = std::move(then);
    send_continue_then_read();
  }

  void begin_json_post(const std::string& name) {
    if (std::optional<ApiResponse> refused =
            check_json_body_header(reader_->request, kJsonBodyLimit)) {
      return answer_unread(std::move(*refused));
    }
    // The slot is taken before the body is read, so only an admitted
    // request ever builds the body's tree.
    admission_ = std::make_shared<ApiPostAdmission>(hub_->state, name);
    body_use_ = BodyUse::Json;
    json_body_.clear();
    if (const boost::optional<std::uint64_t> length = reader_->content_length()) {
      json_body_.reserve(static_cast<std::size_t>(*length));
    }
    reader_->sink = [this](std::string_view bytes) {
      if (bytes.size() > kJsonBodyLimit - json_body_.size()) return false;
      json_body_.append(bytes);
      return true;
    };
    after_body_ = [this] {
      std::shared_ptr<ApiPostAdmission> admission = std::move(admission_);
      std::string body = std::move(json_body_);
      release_gate();
      start_job([admission, body = std::move(body)](const ApiState& state) {
        return admission->answer(state, body, run_api_job);
      });
    };
    phase_ = Phase::Body;
    hub_->gate.acquire([self = shared_from_this()] {
      net::post(self->stream_.get_executor(), [self] {
        self->holds_gate_ = true;
        if (self->closed_) return self->release_gate();
        self->send_continue_then_read();
      });
    });
  }

  void begin_upload() {
    std::variant<UploadRequest, ApiResponse> begun =
        UploadRequest::begin(hub_->state, reader_->request);
    if (auto* refused = std::get_if<ApiResponse>(&begun)) {
      return answer_unread(std::move(*refused));
    }
    upload_ = std::make_shared<UploadRequest>(std::move(std::get<UploadRequest>(begun)));
    body_use_ = BodyUse::Upload;
    dropped_ = 0;
    reader_->sink = [this](std::string_view bytes) {
      if (upload_stopped_ || !upload_->feed(bytes)) {
        // The refusal is kept; the rest is read and dropped within the budget.
        upload_stopped_ = true;
        dropped_ += bytes.size();
        return dropped_ <= kDrainBudget;
      }
      return true;
    };
    after_body_ = [this] {
      if (std::optional<ApiResponse> refused = upload_->finish()) {
        return respond(std::move(*refused), false);
      }
      start_job(
          [upload = std::move(upload_)](const ApiState& state) { return upload->convert(state); });
    };
    send_continue_then_read();
  }

  void send_continue_then_read() {
    phase_ = Phase::Body;
    if (!expect_continue_ || reader_->is_done()) return read_body();
    expect_continue_ = false;
    stream_.expires_after(kWriteStall);
    net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                     [self = shared_from_this()](error_code ec, std::size_t) {
                       if (self->closed_) return;
                       if (ec) return self->close_now();
                       self->read_body();
                     });
  }

  void read_body() {
    if (reader_->is_done()) {
      std::function<void()> then = std::move(after_body_);
      return then();
    }
    stream_.expires_after(kBodyStall);
    bhttp::async_read_some(stream_, buffer_, *reader_,
                           [self = shared_from_this()](error_code ec, std::size_t) {
                             if (self->closed_) return;
                             self->on_body_read(ec);
                           });
  }

  void on_body_read(error_code ec) {
    if (reader_->stopped) return body_stopped();
    if (!ec) return read_body();
    // A body whose framing is broken is answered; a client that went away
    // or stalled gets nothing.
    if (!is_malformed(ec)) return close_now();
    switch (body_use_) {
      case BodyUse::Drop:
        return respond(std::move(*pending_answer_), true);
      case BodyUse::Json:
        return respond(api_body_unreadable(), true);
      case BodyUse::Upload:
        return respond(api_error_from_multipart(400), true);
    }
  }

  // The sink refused more: a JSON body past its limit, or an upload's
  // refused rest past the drain budget. The rest stays unread.
  void body_stopped() {
    switch (body_use_) {
      case BodyUse::Drop:
        return respond(std::move(*pending_answer_), true);
      case BodyUse::Json:
        return respond(api_body_too_large(), true);
      case BodyUse::Upload: {
        std::optional<ApiResponse> refused = upload_->finish();
        return respond(refused ? std::move(*refused) : api_error_from_multipart(400), true);
      }
    }
  }

  void release_gate() {
    if (!holds_gate_) return;
    holds_gate_ = false;
    hub_->gate.release();
  }

  // --- The request's blocking part -----------------------------------------

  // Runs `job` on a thread of its own with a copy of the state whose
  // request_cancel is set the moment the client goes away.
  void start_job(std::function<ApiResponse(const ApiState&)> job) {
    phase_ = Phase::Job;
    ApiState state = hub_->state;
    state.request_cancel = cancel_;
    cancel_shared_ = true;
    // The connection's I/O context keeps running until the answer is back.
    auto work = std::make_shared<net::executor_work_guard<net::io_context::executor_type>>(
        stream_.get_executor().get_inner_executor());
    const bool started = hub_->run_thread([self = shared_from_this(), job = std::move(job),
                                           state = std::move(state), work]() mutable {
      ApiResponse answer = job(state);
      // What the job holds (an upload's slot and folder) goes before
      // the answer does.
      job = nullptr;
      net::post(self->stream_.get_executor(), [self, answer = std::move(answer)]() mutable {
        self->job_done(std::move(answer));
      });
    });
    if (!started) {
      return respond(api_error_from_join(JobFailure{0, false, std::string(msg::kSpawnFailed)}),
                     true);
    }
    watch_peer();
  }

  // An outstanding read while the job runs: the peer's close (or reset)
  // completes it at once and cancels the job.
  void watch_peer() {
    watching_ = true;
    stream_.expires_never();
    stream_.async_read_some(
        buffer_.prepare(kReadBytes),
        [self = shared_from_this()](error_code ec, std::size_t n) { self->on_watch(ec, n); });
  }

  void on_watch(error_code ec, std::size_t n) {
    watching_ = false;
    if (!ec) buffer_.commit(n);
    if (job_answer_) return write_job_answer();
    if (closed_) return;
    if (ec) {
      peer_gone_ = true;
      cancel_.set();
      return;
    }
    if (buffer_.size() < kWatchBytes) watch_peer();
  }

  void job_done(ApiResponse answer) {
    if (peer_gone_ || closed_) return close_now();
    job_answer_ = std::move(answer);
    if (watching_) {
      error_code ignored;
      stream_.socket().cancel(ignored);  // on_watch writes the answer
      return;
    }
    write_job_answer();
  }

  void write_job_answer() {
    ApiResponse answer = std::move(*job_answer_);
    job_answer_.reset();
    respond(std::move(answer), false);
  }

  // --- Writing the answer --------------------------------------------------

  // The answer may reach the client before this returns: what the request
  // holds (its upload folder, its slot, its turn to read a body) goes first.
  void respond(ApiResponse&& answer, bool close) {
    phase_ = Phase::Writing;
    reader_->sink = nullptr;
    upload_.reset();
    admission_.reset();
    release_gate();
    close =
        close || !keep_alive_ || stopping_ || hub_->stopping() || ++served_ >= kKeepAliveRequests;
    close_after_ = close;
    out_ = std::move(answer);
    const std::uint64_t length = out_.file ? out_.file->length : out_.body.size();
    write_response_head(out_, length, close);
    file_left_ = out_.file && !head_ ? out_.file->length : 0;
    file_offset_ = out_.file ? out_.file->offset : 0;
    std::array<net::const_buffer, 2> buffers{net::buffer(out_head_), net::const_buffer()};
    if (!head_ && !out_.file) buffers[1] = net::buffer(out_.body);
    error_code sent;
    std::size_t written = stream_.socket().write_some(buffers, sent);
    if (sent == net::error::would_block || sent == net::error::try_again) {
      sent = {};
      written = 0;
    }
    if (sent) return close_now();
    for (net::const_buffer& b : buffers) {
      const std::size_t taken = std::min(written, b.size());
      b += taken;
      written -= taken;
    }
    if (buffers[0].size() + buffers[1].size() == 0) return write_file();
    stream_.expires_after(kWriteStall);
    net::async_write(stream_, buffers, [self = shared_from_this()](error_code ec, std::size_t) {
      if (self->closed_) return;
      if (ec) return self->close_now();
      self->write_file();
    });
  }

  // The status line and the header fields, in the byte order of their
  // names (letter case ignored).
  void write_response_head(const ApiResponse& answer, std::uint64_t length, bool close) {
    // An answer like the last one (the fixed answers, asked for again and
    // again) has the same header bytes.
    const HeadKey key{answer.status, length, close, head_};
    const bool plain = answer.headers.empty();
    if (plain && last_head_ && *last_head_ == key && last_content_type_ == answer.content_type) {
      return;
    }
    last_head_.reset();
    using Field = std::pair<std::string_view, std::string_view>;
    std::vector<Field>& fields = head_fields_;
    for (const auto& [name, value] : answer.headers) fields.emplace_back(name, value);
    std::array<char, 24> digits{};
    const std::to_chars_result end =
        std::to_chars(digits.data(), digits.data() + digits.size(), length);
    fields.emplace_back("Content-Length", std::string_view(digits.data(), end.ptr));
    if (!answer.content_type.empty()) fields.emplace_back("Content-Type", answer.content_type);
    if (close) {
      fields.emplace_back("Connection", "close");
    } else {
      fields.emplace_back("Keep-Alive", kKeepAliveValue);
    }
    const auto ranges = std::find_if(fields.begin(), fields.end(),
                                     [](const Field& f) { return f.first == "Accept-Ranges"; });
    if (head_ && ranges == fields.end()) fields.emplace_back("Accept-Ranges", "bytes");
    // A stable insertion sort: a handful of fields, and no buffer to allocate.
    for (std::size_t i = 1; i < fields.size(); ++i) {
      for (std::size_t j = i; j > 0 && less_name(fields[j].first, fields[j - 1].first); --j) {
        std::swap(fields[j], fields[j - 1]);
      }
    }
    const beast::string_view reason =
        bhttp::obsolete_reason(bhttp::int_to_status(static_cast<unsigned>(answer.status)));
    std::string& head = out_head_;
    head.clear();
    head.append("HTTP/1.1 ");
    head.append(std::to_string(answer.status));
    head.push_back(' ');
    head.append(reason.data(), reason.size());
    head.append("\r\n");
    for (const auto& [name, value] : fields) {
      head.append(name);
      head.append(": ");
      head.append(value);
      head.append("\r\n");
    }
    head.append("\r\n");
    fields.clear();
    if (plain) {
      last_head_ = key;
      last_content_type_ = answer.content_type;
    }
  }

  // The file's bytes, one chunk per write, each with its own stall limit.
  void write_file() {
    if (file_left_ == 0) return answered();
    chunk_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kFileChunk, file_left_)));
    const ssize_t n = ::pread(out_.file->fd.get(), chunk_.data(), chunk_.size(),
                              static_cast<off_t>(file_offset_));
    // A file that shrank or cannot be read ends the connection: the length
    // was promised.
    if (n <= 0) return close_now();
    file_offset_ += static_cast<std::uint64_t>(n);
    file_left_ -= static_cast<std::uint64_t>(n);
    stream_.expires_after(kWriteStall);
    net::async_write(stream_, net::buffer(chunk_.data(), static_cast<std::size_t>(n)),
                     [self = shared_from_this()](error_code ec, std::size_t) {
                       if (self->closed_) return;
                       if (ec) return self->close_now();
                       self->write_file();
                     });
  }

  void answered() {
    out_ = ApiResponse();
    chunk_.clear();
    chunk_.shrink_to_fit();
    if (close_after_) return linger_close();
    reader_.reset();
    // A flag a job was given stays with it; the next request gets its own.
    if (cancel_shared_) {
      cancel_ = CancelFlag();
      cancel_shared_ = false;
    }
    await_request();
  }

  // Sends the end of the stream and reads what the client still sends for a
  // moment, so that the answer reaches it before the connection is reset.
  void linger_close() {
    phase_ = Phase::Closing;
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLinger);
    discard();
  }

  void discard() {
    buffer_.consume(buffer_.size());
    stream_.async_read_some(buffer_.prepare(kReadBytes),
                            [self = shared_from_this()](error_code ec, std::size_t) {
                              if (self->closed_) return;
                              if (ec) return self->close_now();
                              self->discard();
                            });
  }

  void close_now() {
    if (closed_) return;
    closed_ = true;
    cancel_.set();
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  std::shared_ptr<ConnectionHub> hub_;
  beast::basic_stream<tcp, ApiStrand> stream_;
  beast::flat_buffer buffer_;
  ApiRequest request_;
  std::optional<RequestReader> reader_;
  Phase phase_ = Phase::Idle;
  bool closed_ = false;
  bool stopping_ = false;
  bool head_ = false;
  bool keep_alive_ = true;
  bool expect_continue_ = false;
  int served_ = 0;

  BodyUse body_use_ = BodyUse::Drop;
  std::function<void()> after_body_;
  std::optional<ApiResponse> pending_answer_;
  std::function<ApiResponse(const ApiState&)> job_;
  std::shared_ptr<ApiPostAdmission> admission_;
  std::string json_body_;
  bool holds_gate_ = false;
  std::shared_ptr<UploadRequest> upload_;
  bool upload_stopped_ = false;
  std::uint64_t dropped_ = 0;

  CancelFlag cancel_;
  bool cancel_shared_ = false;
  bool watching_ = false;
  bool peer_gone_ = false;
  std::optional<ApiResponse> job_answer_;

  ApiResponse out_;
  std::string out_head_;
  // What the bytes of out_head_ were made from, when the answer had no
  // fields of its own.
  struct HeadKey {
    int status;
    std::uint64_t length;
    bool close;
    bool head;
    bool operator==(const HeadKey&) const = default;
  };
  std::optional<HeadKey> last_head_;
  std::string last_content_type_;
  std::vector<std::pair<std::string_view, std::string_view>> head_fields_;
  bool close_after_ = false;
  std::vector<char> chunk_;
  std::uint64_t file_left_ = 0;
  std::uint64_t file_offset_ = 0;
};

}  // namespace

void ConnectionHub::add(Connection* c, const std::shared_ptr<Connection>& shared) {
  std::lock_guard lock(mutex_);
  open_.emplace(c, shared);
}

void ConnectionHub::stop() {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(mutex_);
    stopping_.store(true, std::memory_order_release);
    for (auto& [raw, weak] : open_) {
      if (std::shared_ptr<Connection> c = weak.lock()) open.push_back(std::move(c));
    }
  }
  for (const std::shared_ptr<Connection>& c : open) c->stop();
}

ApiConnections::ApiConnections(const ApiState& state)
    : hub_(std::make_shared<ConnectionHub>(state)) {}

ApiConnections::~ApiConnections() = default;

void ApiConnections::serve(ApiSocket socket) {
  auto connection = std::make_shared<Connection>(hub_, std::move(socket));
  hub_->add(connection.get(), connection);
  connection->start();
}

void ApiConnections::stop() { hub_->stop(); }

void ApiConnections::wait_for_requests() { hub_->wait_for_requests(); }

}  // namespace velk::http
