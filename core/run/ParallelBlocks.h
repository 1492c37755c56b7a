// Streams a file through the machine's cores in blocks. The calling thread reads a block,
// helper threads (and the calling thread, whenever it has nothing else to do) work on
// several blocks side by side, and the calling thread writes them in the order they were
// read. The blocks and their buffers are used again once written, so memory stays the
// same whatever the length of the file.
//
// Reading, writing and the progress window stay on the calling thread. A block that
// fails says so when it is written, after every block before it was written; the write
// then ends the run, so the earliest failing line wins, as in a run one line at a time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/run/Progress.h"

namespace mx {

// How a run of blocks ended.
enum class BlocksEnd {
    Done,     // the source was read to its end and every block written
    Ended,    // a write returned false (a failure, or the end of the data found in a block)
    Stopped,  // the user asked to stop before the next block was read
};

// Helper threads for a run: one less than the machine's hardware threads, 1 to 3.
std::size_t DefaultBlockHelpers();

// `Block` is default-constructible and keeps its buffers from one use to the next.
template <class Block>
class ParallelBlocks {
public:
    // `helpers` threads beside the calling one (0: the calling thread does everything);
    // `slots` blocks at most between reading and writing (at least 2).
    explicit ParallelBlocks(std::size_t helpers = DefaultBlockHelpers(), std::size_t slots = 0)
        : helpers_(helpers), slots_(slots >= 2 ? slots : 2 * (helpers + 1)) {}
    ParallelBlocks(const ParallelBlocks&) = delete;
    ParallelBlocks& operator=(const ParallelBlocks&) = delete;

    // read(Block&) -> bool fills the next block on the calling thread; false at the end
    // of the source (the block is not used then). work(Block&) may run on any thread and
    // must touch nothing but its block and what all threads only read. write(Block&) ->
    // bool runs on the calling thread in the order of reading; false ends the run.
    // Before every read the progress phase is asked whether to go on. An exception from
    // a work is thrown again by the write of its block; from any of the three, Run
    // leaves with it once the helpers are done.
    template <class Read, class Work, class Write>
    BlocksEnd Run(const ProgressPhase& progress, Read&& read, Work&& work, Write&& write) {
        Reset();
        std::function<void(Block&)> task(std::ref(work));
        task_ = &task;
        struct Joiner {  // every way out lets the helpers finish their block and go
            ParallelBlocks& pool;
            ~Joiner() { pool.StopHelpers(); }
        } joiner{*this};
        StartHelpers();
        std::unique_lock<std::mutex> lock(mutex_);
        bool atEnd = false;
        for (;;) {
            Slot& oldest = slots_[written_ % slots_.size()];
            if (written_ < read_ && oldest.worked) {
                lock.unlock();
                if (oldest.error) std::rethrow_exception(oldest.error);
                const bool goOn = write(oldest.block);
                lock.lock();
                oldest.worked = false;
                ++written_;
                if (!goOn) return BlocksEnd::Ended;
            } else if (!atEnd && read_ - written_ < slots_.size()) {
                lock.unlock();
                if (!progress.GoOn()) return BlocksEnd::Stopped;
                const bool got = read(slots_[read_ % slots_.size()].block);
                lock.lock();
                if (got) {
                    ++read_;
                    more_.notify_one();
                } else {
                    atEnd = true;
                }
            } else if (claimed_ < read_) {
                WorkOn(claimed_++, lock);
            } else if (atEnd && written_ == read_) {
                return BlocksEnd::Done;
            } else {
                worked_.wait(lock);
            }
        }
    }

private:
    struct Slot {
        Block block;
        bool worked = false;
        std::exception_ptr error;
    };

    void Reset() {
        read_ = written_ = claimed_ = 0;
        stopping_ = false;
        for (Slot& s : slots_) {
            s.worked = false;
            s.error = nullptr;
        }
    }

    // Works on block `seq` with the lock released; marks it worked.
    void WorkOn(std::size_t seq, std::unique_lock<std::mutex>& lock) {
        Slot& s = slots_[seq % slots_.size()];
        lock.unlock();
        try {
            (*task_)(s.block);
        } catch (...) {
            s.error = std::current_exception();
        }
        lock.lock();
        s.worked = true;
        worked_.notify_all();
    }

    void StartHelpers() {
        for (std::size_t i = 0; i < helpers_; ++i) {
            try {
                threads_.emplace_back([this] { Help(); });
            } catch (const std::system_error&) {
                break;  // no thread to be had: the calling thread works alone
            }
        }
    }

    void Help() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (stopping_) return;
            if (claimed_ < read_)
                WorkOn(claimed_++, lock);
            else
                more_.wait(lock);
        }
    }

    void StopHelpers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        more_.notify_all();
        for (std::thread& t : threads_) t.join();
        threads_.clear();
        task_ = nullptr;
    }

    const std::size_t helpers_;
    // The pool's own, kept from one run to the next: the ring of blocks (block number n
    // lives in slots_[n % size]). A block belongs to the calling thread from its read to
    // its hand-over, to one worker while worked, and to the calling thread again until
    // written; the callbacks get it by reference for that time only.
    std::vector<Slot> slots_;
    // The work of the current run: Run's local, which the helpers only call while Run
    // is running; null between runs.
    std::function<void(Block&)>* task_ = nullptr;
    std::vector<std::thread> threads_;  // started and joined by Run
    // Guarded by mutex_: block numbers read, written, and handed to a worker so far.
    std::mutex mutex_;
    std::condition_variable more_;    // a block was read (helpers wait for it)
    std::condition_variable worked_;  // a block was worked (the calling thread waits)
    std::size_t read_ = 0, written_ = 0, claimed_ = 0;
    bool stopping_ = false;
};

}  // namespace mx
