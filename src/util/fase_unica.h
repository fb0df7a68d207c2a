#pragma once
// A phase that several places may ask for at once (closing, an update's install): one request runs
// it; one that comes while it runs joins it and gets its outcome when it ends, and nobody runs it
// twice at the same time. Once a run's outcome ends the phase for good (closing done, an install
// that started the new version), every later request gets that outcome without anything running
// again; after any other outcome (a failed install) the next request runs it anew.

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quendra {

template <class Resultado>
class FaseCompartida final {
public:
    using Fin = std::function<void(const Resultado&)>;
    // Whether an outcome ends the phase for good; none: every outcome does.
    using ParaSiempre = std::function<bool(const Resultado&)>;

    explicit FaseCompartida(ParaSiempre para_siempre = {}) : para_siempre_(std::move(para_siempre)) {}
    FaseCompartida(const FaseCompartida&) = delete;
    FaseCompartida& operator=(const FaseCompartida&) = delete;

    // `que` names what a run does (the version an install puts in place). With no run under way and
    // the phase still open, runs `paso` on this thread and gives its outcome to `fin` before
    // returning. A run of the same `que` under way is joined: `fin` gets its outcome when it ends,
    // from the thread that ran it, so no thread waits for it (the run's own steps end at closing).
    // A phase ended for good by a run of the same `que` gives `fin` that outcome at once. Anything
    // else (a run of another `que`, under way or ended for good) is neither joined nor run: its
    // `que` comes back and `fin` is not called. `paso` must not throw: a run that does leaves the
    // phase open and drops those that joined it.
    std::optional<std::string> pedir(const std::string& que, const std::function<Resultado()>& paso, Fin fin) {
        {
            std::unique_lock lock(mutex_);
            if (final_) {
                if (final_->first != que) return final_->first;
                const Resultado r = final_->second;
                lock.unlock();
                fin(r);
                return std::nullopt;
            }
            if (en_curso_) {
                if (*en_curso_ != que) return *en_curso_;
                unidos_.push_back(std::move(fin));
                return std::nullopt;
            }
            en_curso_ = que;
        }
        std::optional<Resultado> r;
        try {
            r.emplace(paso());
        } catch (...) {
            (void)terminar(que, nullptr);
            throw;
        }
        auto unidos = terminar(que, &*r);
        fin(*r);
        for (const Fin& unido : unidos) unido(*r);
        return std::nullopt;
    }

private:
    // The run has ended (with no outcome when it threw): those that joined it, for the outcome.
    std::vector<Fin> terminar(const std::string& que, const Resultado* r) {
        std::lock_guard lock(mutex_);
        if (r && (!para_siempre_ || para_siempre_(*r))) final_.emplace(que, *r);
        en_curso_.reset();
        return std::exchange(unidos_, {});
    }

    const ParaSiempre para_siempre_;
    std::mutex mutex_;
    std::optional<std::string> en_curso_;
    std::vector<Fin> unidos_;
    std::optional<std::pair<std::string, Resultado>> final_;
};

// Closing: once for the whole run. A request while it runs returns when it ends (it waits on
// closing's own thread, which ends with it); a later one finds it done.
class FaseUnica final {
public:
    FaseUnica() = default;
    FaseUnica(const FaseUnica&) = delete;
    FaseUnica& operator=(const FaseUnica&) = delete;

    // Runs `paso` unless it has run or runs now. True when this call ran it.
    bool entrar(const std::function<void()>& paso) {
        bool corrio = false;
        // A run that dies has still closed as far as it could: closing is over all the same, and
        // the exception goes on to the caller that ran it.
        std::exception_ptr fallo;
        // Shared: the run that ends may still hold it when this call has returned.
        auto hecha = std::make_shared<std::promise<void>>();
        auto terminada = hecha->get_future();
        (void)fase_.pedir(
            {},
            [&] {
                corrio = true;
                try {
                    paso();
                } catch (...) {
                    fallo = std::current_exception();
                }
                return true;
            },
            [hecha](const bool&) { hecha->set_value(); });
        terminada.wait();
        if (fallo) std::rethrow_exception(fallo);
        return corrio;
    }

private:
    FaseCompartida<bool> fase_;
};

}  // namespace quendra
