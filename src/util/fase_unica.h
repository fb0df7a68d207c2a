#pragma once
// A phase that ends the application (closing) and that several places may ask for at once: the
// first request runs it; one that comes while it runs joins it, waiting for its end, and one that
// comes later finds it done. Nobody runs it twice.

#include <condition_variable>
#include <functional>
#include <mutex>

namespace quendra {

class FaseUnica final {
public:
    FaseUnica() = default;
    FaseUnica(const FaseUnica&) = delete;
    FaseUnica& operator=(const FaseUnica&) = delete;

    // Runs `paso` unless it has run or runs now (then waits for its end). True when this call ran
    // it. The wait lasts as long as the run, whose own steps are bounded.
    bool entrar(const std::function<void()>& paso) {
        {
            std::unique_lock lock(mutex_);
            if (empezada_) {
                terminada_.wait(lock, [this] { return hecha_; });
                return false;
            }
            empezada_ = true;
        }
        struct Fin {
            FaseUnica& f;
            ~Fin() {
                {
                    std::lock_guard lock(f.mutex_);
                    f.hecha_ = true;
                }
                f.terminada_.notify_all();
            }
        } fin{*this};
        paso();
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable terminada_;
    bool empezada_ = false;
    bool hecha_ = false;
};

}  // namespace quendra
