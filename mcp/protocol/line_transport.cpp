/*
 * Carries newline-terminated messages between two descriptors and the program. LineReader::next
 * alternates between cutting a line from its buffer and reading another chunk into it, dropping
 * lines over the cap but keeping their length and id. LineWriter::post writes directly while
 * nothing is ahead of it; otherwise lines queue up, and start_batch and finish_batch take turns
 * until the queue is empty. busy_ admits one writer at a time, and queued_bytes_ counts what is
 * unwritten and decides when waiters wake. The first write error is kept, and later posts fail
 * with it.
 */
#include "mcp/protocol/line_transport.h"

#include <algorithm>
#include <iterator>

#include "core/platform/file.h"
#include "core/platform/stdio.h"

namespace zephrin::mcp {

namespace asio = core::async::asio;
using core::async::awaitable;
using core::async::error_code;

namespace {
constexpr std::size_t kReadChunk = 64 * 1024;
/// Above this the buffer is given back once it is empty, so one long line does not stay resident.
constexpr std::size_t kSmallBuffer = std::size_t{1} << 20;

void empty(std::string& buffer) {
  // clear() would keep the capacity; swapping with a fresh string gives the memory back.
  if (buffer.capacity() > kSmallBuffer) std::string().swap(buffer);
  else buffer.clear();
}
}  // namespace

LineReader::LineReader(core::async::Executor executor, int fd, std::size_t max_line_bytes)
    : in_(executor, fd), max_line_bytes_(max_line_bytes), discarded_id_(max_line_bytes) {}

// head_ is where the current line starts, and scanned_ is how many bytes after it are known to
// hold no newline. False means that more input is needed.
bool LineReader::take_line(InputLine& out) {
  if (discarding_) {
    auto pos = buffer_.find('\n', head_);
    if (pos == std::string::npos) {
      discarded_ += buffer_.size() - head_;
      // The dropped bytes still pass through the scanner, piece by piece, so the refusal can name
      // the request's id.
      discarded_id_.feed(std::string_view(buffer_).substr(head_));
      empty(buffer_);
      head_ = 0;
      scanned_ = 0;
      return false;
    }
    discarded_ += pos - head_;
    discarded_id_.feed(std::string_view(buffer_).substr(head_, pos - head_));
    head_ = pos + 1;
    scanned_ = 0;
    out = too_long(discarded_);
    return true;
  }
  // Resumes after the bytes already searched, so a long line that arrives in many chunks is not
  // searched from its start each time.
  auto pos = buffer_.find('\n', head_ + scanned_);
  if (pos == std::string::npos) {
    scanned_ = buffer_.size() - head_;
    if (scanned_ > max_line_bytes_) {
      // Keep nothing of it: memory stays at the cap however long the line goes on.
      discarding_ = true;
      discarded_ = scanned_;
      discarded_id_ = core::jsonrpc::IdScanner(max_line_bytes_);
      discarded_id_.feed(std::string_view(buffer_).substr(head_));
      empty(buffer_);
      head_ = 0;
      scanned_ = 0;
    }
    return false;
  }
  std::size_t length = pos - head_;
  // A complete line can still be over the cap when one read brings it whole: with a cap of 100, a
  // line of 150 bytes may arrive together with its newline.
  if (length > max_line_bytes_) {
    discarded_id_ = core::jsonrpc::IdScanner(max_line_bytes_);
    discarded_id_.feed(std::string_view(buffer_).substr(head_, length));
    out = too_long(length);
  } else {
    std::size_t text_length = length;
    // The carriage return is dropped after the length check, so it counts towards the cap.
    if (text_length > 0 && buffer_[head_ + text_length - 1] == '\r') --text_length;
    out = InputLine{InputLine::Kind::Line, buffer_.substr(head_, text_length), 0, {}};
  }
  head_ = pos + 1;
  scanned_ = 0;
  return true;
}

InputLine LineReader::too_long(std::size_t length) {
  // The id must be taken before the scanner is replaced below. The resets then make the next byte
  // the start of a fresh line.
  InputLine out{InputLine::Kind::TooLong, {}, length, discarded_id_.id()};
  discarding_ = false;
  discarded_ = 0;
  discarded_id_ = core::jsonrpc::IdScanner(max_line_bytes_);
  return out;
}

awaitable<core::Result<InputLine>> LineReader::next() {
  for (;;) {
    InputLine out;
    // Lines left over from an earlier read are handed out before the descriptor is read again.
    if (take_line(out)) co_return out;
    if (eof_) {
      // The input ended inside a dropped line. too_long clears discarding_, so the following call
      // reports End.
      if (discarding_) co_return too_long(discarded_);
      if (head_ < buffer_.size()) {
        std::string text = buffer_.substr(head_);
        // The last line may lack its newline. Marking the buffer as consumed makes the next call
        // report End instead of this text again.
        head_ = buffer_.size();
        if (text.size() > max_line_bytes_) {
          discarded_id_ = core::jsonrpc::IdScanner(max_line_bytes_);
          discarded_id_.feed(text);
          co_return too_long(text.size());
        }
        if (!text.empty() && text.back() == '\r') text.pop_back();
        co_return InputLine{InputLine::Kind::Line, std::move(text), 0, {}};
      }
      co_return InputLine{InputLine::Kind::End, {}, 0, {}};
    }
    if (head_ == buffer_.size()) {
      empty(buffer_);
      head_ = 0;
    } else if (head_ > 0) {
      // Moves the unfinished line to the front: with head_ at 100 in 150 bytes, 50 remain.
      // scanned_ counts from head_, so it stays right.
      buffer_.erase(0, head_);
      head_ = 0;
    }
    std::size_t old_size = buffer_.size();
    // A long line grows the buffer in one step to the cap instead of by doubling, so it is copied
    // once and never held twice; only the pages it fills become resident.
    if (old_size + kReadChunk > buffer_.capacity() && old_size + kReadChunk > kSmallBuffer)
      buffer_.reserve(max_line_bytes_ + kReadChunk);
    buffer_.resize(old_size + kReadChunk);
    auto [ec, n] = co_await in_.async_read_some(asio::buffer(buffer_.data() + old_size, kReadChunk),
                                                asio::as_tuple(core::async::use_awaitable));
    // Cuts the buffer back to what arrived: 50 old bytes and a read of 20 leave 70, without the
    // unfilled rest of the chunk.
    buffer_.resize(old_size + n);
    if (ec == asio::error::eof) {
      // Only noted here, because the buffer may still hold an unfinished line; the next round
      // deals with it.
      eof_ = true;
    } else if (ec) {
      co_return std::unexpected(core::os_error(ec));
    }
  }
}

LineWriter::LineWriter(core::async::Executor executor, int fd, std::size_t max_queued_bytes)
    : strand_(asio::make_strand(executor)), out_(strand_, fd), max_queued_bytes_(max_queued_bytes) {
  error_code ignored;
  out_.non_blocking(true, ignored);  // the write in post() must never block the calling task
}

// Call with the mutex held. The waiters are returned and not signalled here, so that the caller
// can wake them after unlocking.
std::vector<LineWriter::Waiter> LineWriter::take_woken_locked() {
  std::vector<Waiter> woken;
  // Those who must go on waiting move to the front. After a failure the test is false for
  // everyone, so no one waits on a broken pipe.
  auto over = std::partition(waiters_.begin(), waiters_.end(),
                             [this](const Waiter& w) { return !failure_ && queued_bytes_ > w.at_most; });
  std::move(over, waiters_.end(), std::back_inserter(woken));
  waiters_.erase(over, waiters_.end());
  return woken;
}

// Call with the mutex held. The queued lines are handed to the caller, who runs their callbacks
// after unlocking.
void LineWriter::fail_locked(const error_code& ec, std::deque<Pending>& failed) {
  failure_ = ec;
  busy_ = false;
  failed.swap(queue_);
  queued_bytes_ = 0;
}

// `done` may run before this returns, when the direct write completes or fails, so the caller must
// not hold a lock that it needs.
void LineWriter::post(std::string line, Done done) {
  line.push_back('\n');
  std::unique_lock lock(mutex_);
  if (failure_) {
    auto ec = failure_;
    lock.unlock();
    if (done) asio::post(strand_, [done = std::move(done), ec] { done(ec); });
    return;
  }
  queued_bytes_ += line.size();
  // Whoever is writing looks at the queue again when done, so queueing is enough here.
  if (busy_) {
    queue_.push_back(Pending{std::move(line), std::move(done)});
    return;
  }
  // Set before unlocking: lines posted during the write below then queue behind this one instead
  // of mixing with its bytes.
  busy_ = true;
  lock.unlock();
  // Nothing is ahead of this line: write it from this thread while the pipe takes it, and hand
  // only what does not fit to the asynchronous writer. Saves a thread hop per answer.
  const core::Result<std::size_t> now = core::platform::write_available(out_.native_handle(), line);
  lock.lock();
  if (!now) {
    const error_code ec(now.error().os_code, boost::system::system_category());
    std::deque<Pending> failed;
    fail_locked(ec, failed);
    auto woken = take_woken_locked();
    lock.unlock();
    for (auto& w : woken) w.woken.send(true);
    if (done) done(ec);
    for (auto& p : failed)
      if (p.done) p.done(ec);
    return;
  }
  const std::size_t written = *now;
  queued_bytes_ -= written;
  // The rest goes ahead of lines queued meanwhile: if 60 of 100 bytes were taken, the other 40
  // must come next. `done` moves along with them.
  if (written < line.size()) queue_.push_front(Pending{line.substr(written), std::move(done)});
  // True for an unsent rest and also for lines that other threads queued during the write.
  bool more = !queue_.empty();
  if (!more) busy_ = false;
  auto woken = take_woken_locked();
  lock.unlock();
  for (auto& w : woken) w.woken.send(true);
  if (written == line.size() && done) done(error_code{});
  // busy_ is still set, so no other post starts writing before this batch does. The captured
  // pointer keeps the writer alive until then.
  if (more) asio::dispatch(strand_, [self = shared_from_this()] { self->start_batch(); });
}

void LineWriter::start_batch() {
  {
    std::lock_guard lock(mutex_);
    in_flight_.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
  }
  // Everything queued so far goes out in one gathered write.
  std::vector<asio::const_buffer> buffers;
  buffers.reserve(in_flight_.size());
  // The buffers only point at the bytes, so in_flight_ must stay untouched until finish_batch
  // runs.
  for (const auto& p : in_flight_) buffers.emplace_back(asio::buffer(p.bytes));
  asio::async_write(out_, buffers,
                    asio::bind_executor(strand_, [self = shared_from_this()](const error_code& ec, std::size_t) {
                      self->finish_batch(ec);
                    }));
}

void LineWriter::finish_batch(const error_code& ec) {
  // Moved to a local because start_batch at the end fills in_flight_ again while these callbacks
  // are finished with.
  std::vector<Pending> written = std::move(in_flight_);
  in_flight_.clear();
  std::deque<Pending> failed;
  std::vector<Waiter> woken;
  bool more = false;
  {
    std::lock_guard lock(mutex_);
    if (ec) {
      fail_locked(ec, failed);
    } else {
      for (const auto& p : written) queued_bytes_ -= p.bytes.size();
      // busy_ is cleared only when the queue is empty; otherwise it stays set across to the next
      // batch.
      if (queue_.empty()) busy_ = false;
      else more = true;
    }
    woken = take_woken_locked();
  }
  // Waiters and callbacks run without the lock, since a callback may post another line.
  for (auto& w : woken) w.woken.send(true);
  for (auto& p : written)
    if (p.done) p.done(ec);
  for (auto& p : failed)
    if (p.done) p.done(ec);
  if (more) start_batch();
}

awaitable<core::Result<void>> LineWriter::write(std::string line) {
  core::async::OneShot<error_code> written;
  post(std::move(line), [written](const error_code& ec) { written.send(ec); });
  // Suspends until the whole line has been written or has failed, not just until it is queued.
  auto ec = co_await written.receive();
  if (ec) co_return std::unexpected(core::os_error(ec));
  co_return core::Result<void>{};
}

awaitable<void> LineWriter::wait_queued_at_most(std::size_t bytes,
                                                std::optional<core::async::CancellationToken> token) {
  core::async::OneShot<bool> woken;
  {
    std::lock_guard lock(mutex_);
    // Checked and registered under one lock, so a drop in queued bytes between the two steps
    // cannot be missed.
    if (failure_ || queued_bytes_ <= bytes) co_return;
    waiters_.push_back(Waiter{bytes, woken});
  }
  if (token) (void)co_await woken.receive(*token);
  else (void)co_await woken.receive();
}

awaitable<void> LineWriter::wait_for_room(core::async::CancellationToken token) {
  // Matches has_room: a limit of 1000 waits for 999 or less. A limit of zero waits for an empty
  // queue, as subtracting one would wrap to a huge number.
  return wait_queued_at_most(max_queued_bytes_ > 0 ? max_queued_bytes_ - 1 : 0, std::move(token));
}

// Also returns once a write has failed, so completion does not prove that everything was
// delivered.
awaitable<void> LineWriter::drain() { return wait_queued_at_most(0, std::nullopt); }

bool LineWriter::has_room() const {
  std::lock_guard lock(mutex_);
  // A broken writer counts as having room, because its queue is gone and there is nothing to wait
  // for.
  return failure_ || queued_bytes_ < max_queued_bytes_;
}

bool LineWriter::broken() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(failure_);
}

std::size_t LineWriter::queued_bytes() const {
  std::lock_guard lock(mutex_);
  return queued_bytes_;
}

Transport Transport::from_fds(core::async::Executor executor, int in_fd, int out_fd, std::size_t max_line_bytes,
                              std::size_t max_queued_bytes) {
  Transport t;
  t.reader = std::make_unique<LineReader>(executor, in_fd, max_line_bytes);
  // The writer must be owned by a shared_ptr, since its asynchronous steps call shared_from_this.
  t.writer = std::make_shared<LineWriter>(executor, out_fd, max_queued_bytes);
  return t;
}

core::Result<Transport> Transport::stdio(core::async::Executor executor, std::size_t max_line_bytes) {
  auto channel = core::platform::take_over_stdio();
  if (!channel) return std::unexpected(channel.error());
  // release() gives up the channel's ownership, so its end does not close the descriptors passed
  // on here.
  return from_fds(executor, channel->input.release(), channel->output.release(), max_line_bytes);
}

}  // namespace zephrin::mcp
