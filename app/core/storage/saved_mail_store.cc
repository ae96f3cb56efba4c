/*
 * Hands each saved-mail operation to one thread that owns the SQLite database, and brings each
 * result back to the main loop through an idle source on the context that was thread-default when
 * the store was made. A public call wraps its lambda in a TypedJob, queues it and returns a Task
 * awaiting the job's Completer. The worker runs jobs one at a time in push order, then posts each
 * job to the main loop, where deliver() completes or fails that Completer. The first time saving
 * has stopped, a MainCall is posted ahead of that job's own result. Destroying the Worker drops
 * the queued jobs, interrupts the running one, joins, and then posts the dropped jobs so their
 * awaiters still end.
 */
#include "core/storage/saved_mail_store.h"

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/async/worker.h"

namespace velmorin {

namespace {

// What a write task carries back: nothing.
struct Done {};

// One operation: run on the worker, then delivered on the main loop (where only its task is
// touched). A job that never ran (the store closed first) delivers an empty result.
struct Job {
  virtual ~Job() = default;
  virtual void run(SavedMailDatabase& database) = 0;
  virtual void deliver() = 0;
};

template <typename T>
struct TypedJob final : Job {
  std::function<T(SavedMailDatabase&)> work;
  std::optional<T> value;
  std::exception_ptr error;
  Completer<T> done;

  // Any exception is caught here so the worker loop goes on; it is kept and handed to the awaiter
  // through done.fail on the main loop.
  void run(SavedMailDatabase& database) override {
    try {
      value.emplace(work(database));
    } catch (...) {
      error = std::current_exception();
    }
    work = nullptr;  // its captures go on the worker, where they were used
  }
  void deliver() override {
    if (error) {
      done.fail(error);
    } else {
      // A job dropped at destruction never ran, so value is empty and the awaiter gets T{}: an
      // empty page, or nullopt for a message.
      done.complete(value ? std::move(*value) : T{});
    }
  }
};

// A call made on the main loop on the worker's behalf.
struct MainCall final : Job {
  std::function<void()> call;
  explicit MainCall(std::function<void()> f) : call(std::move(f)) {}
  void run(SavedMailDatabase&) override {}
  void deliver() override { call(); }
};

// Wraps the Completer's wait in a Task, so submit can return one without being a coroutine itself.
template <typename T>
Task<T> resultOf(Completer<T> done) {
  co_return co_await done.wait();
}

// Turns a Task<T> into Task<void>, discarding the value.
template <typename T>
Task<void> finished(Task<T> task) {
  co_await std::move(task);
}

Task<void> nothing() { co_return; }

// The GSource owns the job from here. The callback delivers once and returns G_SOURCE_REMOVE, and
// the destroy notify deletes the job, also when the source is destroyed without dispatching. The
// context keeps its own reference while the source is attached.
void deliverOnMain(GMainContext* context, std::unique_ptr<Job> job) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) {
        static_cast<Job*>(data)->deliver();
        return G_SOURCE_REMOVE;
      },
      job.release(), [](gpointer data) { std::unique_ptr<Job>(static_cast<Job*>(data)); });
  g_source_attach(source, context);
  g_source_unref(source);
}

}  // namespace

// The store's one thread: a queue served in order, the database open on it.
class SavedMailStore::Worker {
 public:
  // The context is taken on the constructing thread and unreferenced in the destructor. thread_ is
  // declared last, so every other member exists before serve starts.
  Worker(SavedMailDatabase::Options options, std::function<void()> savingStopped)
      : context_(g_main_context_ref_thread_default()), savingStopped_(std::move(savingStopped)) {
    thread_ = std::thread([this, options = std::move(options)]() mutable { serve(std::move(options)); });
  }

  // closing_ is set and the queue is taken under the mutex that serve waits on. interrupt() is
  // called under that same mutex, so database_ cannot be cleared and destroyed meanwhile. A job
  // that is already running still ends in serve and is delivered from there.
  ~Worker() {
    std::deque<std::unique_ptr<Job>> dropped;
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
      dropped.swap(queue_);
      if (database_ != nullptr) database_->interrupt();
    }
    wake_.notify_one();
    thread_.join();
    for (auto& job : dropped) deliverOnMain(context_, std::move(job));
    g_main_context_unref(context_);
  }

  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void push(std::unique_ptr<Job> job) {
    {
      const std::lock_guard lock(mutex_);
      queue_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

 private:
  // The database is opened on this thread, so opening never blocks the main loop. If the
  // destructor ran before database_ was published, it made no interrupt, and the first wait sees
  // closing_.
  void serve(SavedMailDatabase::Options options) {
    SavedMailDatabase database(std::move(options));
    bool reported = false;
    {
      std::unique_lock lock(mutex_);
      database_ = &database;
    }
    while (true) {
      std::unique_ptr<Job> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        // closing_ wins over the queue: nothing is run once closing has begun.
        if (closing_) {
          database_ = nullptr;
          break;
        }
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job->run(database);
      // Said before the job's own result, so its awaiter already sees it.
      if (database.savingStopped() && !reported) {
        // reported keeps the notice to a single MainCall for the worker's life.
        reported = true;
        deliverOnMain(context_, std::make_unique<MainCall>(savingStopped_));
      }
      deliverOnMain(context_, std::move(job));
    }
  }

  GMainContext* context_;
  std::function<void()> savingStopped_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<Job>> queue_;
  bool closing_ = false;
  SavedMailDatabase* database_ = nullptr;  // while open; under mutex_
  std::thread thread_;
};

std::filesystem::path SavedMailStore::defaultFolder() {
  return std::filesystem::path(g_get_user_cache_dir()) / "velmorin" / "saved-mail";
}

// Hex SHA-256 of the key, freed by g_autofree. The same key always maps to the same file name.
std::filesystem::path SavedMailStore::databasePath(const std::filesystem::path& folder, const std::string& accountKey) {
  g_autofree gchar* hash = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(accountKey.data()), accountKey.size());
  return folder / (std::string(hash) + ".sqlite");
}

SavedMailStore::SavedMailStore(const std::string& accountKey, SavedMailOptions options) {
  const std::filesystem::path folder = options.folder.empty() ? defaultFolder() : options.folder;
  SavedMailDatabase::Options database{databasePath(folder, accountKey), options.budgetBytes, options.maxFileBytes};
  // lifetime_ is declared after worker_, so it expires first when the store is destroyed. A
  // MainCall still queued on the main loop then finds alive expired and does not touch this.
  worker_ = std::make_unique<Worker>(std::move(database), [alive = lifetime_.weak(), this] {
    if (!alive.expired()) onSavingStopped();
  });
}

SavedMailStore::~SavedMailStore() = default;

void SavedMailStore::onSavingStopped() {
  // Keeps the listeners notified only once.
  if (savingStopped_) return;
  savingStopped_ = true;
  notifyListeners();
}

// The functions that hand work to the worker are plain functions, not coroutines: what they
// capture is moved into the job before anything waits.
template <typename T, typename Work>
Task<T> SavedMailStore::submit(Work work) {
  auto job = std::make_unique<TypedJob<T>>();
  job->work = std::move(work);
  // The copy kept here is awaited, while the job's own copy is completed when it is delivered.
  Completer<T> done = job->done;
  worker_->push(std::move(job));
  return resultOf(std::move(done));
}

template <typename Work>
Task<void> SavedMailStore::submitWrite(Work work) {
  // This is checked on the main loop. A write called after the notice returns a finished task
  // without queuing; writes queued before it are skipped by the database itself.
  if (savingStopped_) return nothing();
  return finished(submit<Done>([work = std::move(work)](SavedMailDatabase& database) {
    work(database);
    return Done{};
  }));
}

Task<SavedMailboxes> SavedMailStore::loadMailboxes() {
  return submit<SavedMailboxes>([](SavedMailDatabase& database) { return database.mailboxes(); });
}

Task<MessagePage> SavedMailStore::loadList(std::optional<std::string> folderId) {
  return submit<MessagePage>(
      [folderId = std::move(folderId)](SavedMailDatabase& database) { return database.list(folderId); });
}

Task<std::optional<MailMessage>> SavedMailStore::loadMessage(std::string messageId) {
  return submit<std::optional<MailMessage>>(
      [messageId = std::move(messageId)](SavedMailDatabase& database) { return database.message(messageId); });
}

Task<OutgoingPage> SavedMailStore::loadOutgoing() {
  return submit<OutgoingPage>([](SavedMailDatabase& database) { return database.outgoing(); });
}

Task<void> SavedMailStore::saveMailboxes(std::vector<MailAccount> accounts) {
  return submitWrite(
      [accounts = std::move(accounts)](SavedMailDatabase& database) { database.saveMailboxes(accounts); });
}

Task<void> SavedMailStore::saveFolders(std::string accountId, std::vector<MailFolder> folders) {
  return submitWrite([accountId = std::move(accountId), folders = std::move(folders)](SavedMailDatabase& database) {
    database.saveFolders(accountId, folders);
  });
}

Task<void> SavedMailStore::saveList(std::optional<std::string> folderId, MessagePage page, SavedPage which) {
  return submitWrite([folderId = std::move(folderId), page = std::move(page), which](SavedMailDatabase& database) {
    database.saveList(folderId, page, which);
  });
}

Task<void> SavedMailStore::saveMessage(MailMessage message) {
  return submitWrite([message = std::move(message)](SavedMailDatabase& database) { database.saveMessage(message); });
}

Task<void> SavedMailStore::saveReadState(std::string messageId, bool isRead) {
  return submitWrite([messageId = std::move(messageId), isRead](SavedMailDatabase& database) {
    database.saveReadState(messageId, isRead);
  });
}

Task<void> SavedMailStore::saveOutgoing(OutgoingPage page, SavedPage which) {
  return submitWrite(
      [page = std::move(page), which](SavedMailDatabase& database) { database.saveOutgoing(page, which); });
}

Task<void> SavedMailStore::flush() {
  // An empty job. The queue is served in order, so by the time it runs, every operation pushed
  // before it has run.
  return finished(submit<Done>([](SavedMailDatabase&) { return Done{}; }));
}

Task<void> SavedMailStore::deleteAccount(std::string accountKey, std::filesystem::path folder) {
  // The path is computed on the calling thread; only the removals run through runOnWorker.
  const std::filesystem::path file = databasePath(folder, accountKey);
  return finished(runOnWorker<bool>([file] {
    // Each file is tried in turn and every error is ignored, so files that are missing, including
    // copies never moved aside, do not stop the rest.
    for (const char* suffix : {"", "-wal", "-shm", "-journal", ".damaged", ".damaged-wal"}) {
      std::error_code ignored;
      std::filesystem::remove(std::filesystem::path(file.string() + suffix), ignored);
    }
    return true;
  }));
}

Task<void> SavedMailStore::deleteAll(std::filesystem::path folder) {
  return finished(runOnWorker<bool>([folder = std::move(folder)] {
    std::error_code ignored;
    // Errors are ignored; a missing folder simply removes nothing.
    std::filesystem::remove_all(folder, ignored);
    return true;
  }));
}

}  // namespace velmorin
