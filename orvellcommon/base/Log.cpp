#include <orvellcommon/base/Log.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace Orvell
{
namespace
{
const char* const s_words[10] = {"Base", "Error", "Debug", "Io", "Gpu", "Mat", "Geom", "Tex", "Light", "Volume"};
const char s_logFileName[] = "Lumetra.log";

std::atomic<bool> s_debugPrint{true};
std::atomic<bool> s_verbosePrint{false};

// Calls of setLogDir take turns: each one's place, file truncation and switch-on belong together.
std::mutex& logDirMutex()
{
    // Never destroyed, as the logger itself.
    static std::mutex* s_mutex = new std::mutex();
    return *s_mutex;
}
}  // namespace

Logger* Logger::getInstance()
{
    // Deliberately never destroyed: the allocator's exit leak report logs through it.
    static Logger* s_instance = new Logger();
    return s_instance;
}

Logger::Logger()
{
    Place* place = new Place();
    std::snprintf(place->path, sizeof(place->path), "%s/%s", "./", s_logFileName);
    std::snprintf(place->dir, sizeof(place->dir), "%s", "./");
    place->next = nullptr;
    m_places = place;
    m_place.store(place, std::memory_order_release);
}

const char* Logger::getCategoryName(u32 category)
{
    // The index is the sum of the positions of the bits set; engine code passes one bit.
    u32 index = 0;
    for (u32 bit = 0; bit < 32; ++bit)
    {
        if (category & (1u << bit))
            index += bit;
    }
    return index < 10 ? s_words[index] : nullptr;
}

bool Logger::open(void** file, u32 category)
{
    if (!m_enabled.load() || (category & m_filter.load()) == 0)
        return false;
    FILE* f = std::fopen(m_place.load(std::memory_order_acquire)->path, "a");
    if (f == nullptr)
        return false;
    if (const char* word = getCategoryName(category))
        std::fprintf(f, "%5s:\t", word);
    *file = f;
    return true;
}

void Logger::print(u32 category, const char* fmt, ...)
{
    void* file = nullptr;
    if (!open(&file, category))
        return;
    va_list args;
    va_start(args, fmt);
    std::vfprintf(static_cast<FILE*>(file), fmt, args);
    va_end(args);
    std::fclose(static_cast<FILE*>(file));
}

void Logger::printText(u32 category, const char* text)
{
    void* file = nullptr;
    if (!open(&file, category))
        return;
    std::fputs(text, static_cast<FILE*>(file));
    std::fclose(static_cast<FILE*>(file));
}

void Logger::setLogDir(const char* dir)
{
    if (dir == nullptr)
        dir = "";
    char cut[MAX_DIR_LENGTH + 1];
    std::snprintf(cut, sizeof(cut), "%s", dir);

    std::lock_guard<std::mutex> lock(logDirMutex());
    m_enabled.store(false);
    // Contexts set their cache folder again and again: a directory named before keeps its place.
    const Place* place = m_places;
    while (place != nullptr && std::strcmp(place->dir, cut) != 0)
        place = place->next;
    if (place == nullptr)
    {
        Place* made = new Place();
        std::snprintf(made->path, sizeof(made->path), "%s/%s", cut, s_logFileName);
        std::snprintf(made->dir, sizeof(made->dir), "%s", cut);
        made->next = m_places;
        m_places = made;
        place = made;
    }
    m_place.store(place, std::memory_order_release);
    if (FILE* f = std::fopen(place->path, "w"))
        std::fclose(f);
    m_enabled.store(true);
}

void Logger::addFilter(u32 mask)
{
    m_filter.fetch_or(mask);
}

void Logger::clearFilter()
{
    m_filter.store(0);
}

u32 Logger::getFilter() const
{
    return m_filter.load();
}

const char* Logger::getLogDir() const
{
    return m_place.load(std::memory_order_acquire)->dir;
}

const char* Logger::getLogPath() const
{
    return m_place.load(std::memory_order_acquire)->path;
}

int consolePrintf(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int n = std::vprintf(fmt, args);
    va_end(args);
    return n;
}

int formatString(char* buffer, size_t capacity, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buffer, capacity, fmt, args);
    va_end(args);
    return n;
}

void debugPrintf(const char* fmt, ...)
{
    if (!s_debugPrint.load())
        return;
    va_list args;
    va_start(args, fmt);
    std::vprintf(fmt, args);
    va_end(args);
}

void verbosePrintf(const char* fmt, ...)
{
    if (!s_verbosePrint.load())
        return;
    va_list args;
    va_start(args, fmt);
    std::vprintf(fmt, args);
    va_end(args);
}

void setDebugPrintEnabled(bool enabled)
{
    s_debugPrint.store(enabled);
}

bool isDebugPrintEnabled()
{
    return s_debugPrint.load();
}

void setVerbosePrintEnabled(bool enabled)
{
    s_verbosePrint.store(enabled);
}

bool isVerbosePrintEnabled()
{
    return s_verbosePrint.load();
}
}  // namespace Orvell
