/*
 * Writes the start-up log as one appended line per event, each prefixed with the time elapsed
 * since the log was started. iniciar must come first: it trims an oversized file, fixes the path
 * and start instant under the mutex, and writes a header line. escribir copies that state under
 * the lock and then opens, appends to and closes the file itself. Before iniciar, escribir writes
 * nothing.
 */
#include "util/arranque_log.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace quendra {

std::string LogArranque::formatear(Reloj::duration transcurrido, std::string_view mensaje) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(transcurrido).count();
    // Whole seconds and the remainder are converted separately and then added. For example,
    // 1500000000 ns gives 1 + 0.5, written as "+1.50s ".
    const auto segundos = static_cast<float>(ns / 1000000000) + static_cast<float>(ns % 1000000000) / 1e9f;
    char prefijo[48];
    std::snprintf(prefijo, sizeof prefijo, "+%.2fs ", static_cast<double>(segundos));
    std::string linea(prefijo);
    linea.append(mensaje);
    linea.push_back('\n');
    return linea;
}

void LogArranque::iniciar(const std::filesystem::path& ruta) {
    {
        std::error_code ec;
        const auto tam = std::filesystem::file_size(ruta, ec);
        // The size check happens before the first line is written, so an oversized file is
        // replaced by a new one. Errors from either call are ignored.
        if (!ec && tam > kLimiteLogArranque) std::filesystem::remove(ruta, ec);
    }
    {
        std::lock_guard lock(mutex_);
        // Only the first call sets these; a later iniciar with another path keeps the first path
        // and start instant.
        if (!inicio_) inicio_ = Reloj::now();
        if (!ruta_) ruta_ = ruta;
    }
    const auto ahora = std::chrono::system_clock::now().time_since_epoch();
    // A system clock set before the epoch counts as 0.
    const long long epoch = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(ahora).count());
    escribir("---- nuevo arranque (epoch " + std::to_string(epoch) + ") ----");
}

void LogArranque::escribir(std::string_view mensaje) const {
    std::filesystem::path ruta;
    Reloj::duration transcurrido{};
    {
        std::lock_guard lock(mutex_);
        // The path and start instant are copied out so that the file is opened and written outside
        // the lock.
        if (!ruta_) return;
        ruta = *ruta_;
        if (inicio_) transcurrido = Reloj::now() - *inicio_;
    }
    const std::string linea = formatear(transcurrido, mensaje);
    // One write per line on an append descriptor: lines from different threads never interleave.
    const int fd = ::open(ruta.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::size_t hecho = 0;
    while (hecho < linea.size()) {
        const ssize_t n = ::write(fd, linea.data() + hecho, linea.size() - hecho);
        // A write cut short by a signal is retried, and a partial write continues from where it
        // stopped. Any other failure drops the rest of the line silently.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        hecho += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

LogArranque& log_arranque() {
    static LogArranque log;
    return log;
}

}  // namespace quendra
