#include <orvellcommon/base/Error.h>

#include <atomic>
#include <cstring>

namespace Orvell
{
namespace
{
struct LastError
{
    std::atomic<int> code{OV_NO_ERROR};
    // The last byte is never written, so the text stays terminated even while two threads
    // store texts at the same time.
    char text[LAST_ERROR_TEXT_SIZE] = {};
};

LastError s_lastError;
}  // namespace

void setLastError(int code)
{
    s_lastError.code.store(code);
}

int getLastError()
{
    return s_lastError.code.load();
}

void setLastErrorMessage(const char* text)
{
    if (text == nullptr || text[0] == '\0')
    {
        s_lastError.text[0] = '\0';
        return;
    }
    const size_t len = std::strlen(text);
    if (len + 1 < sizeof(s_lastError.text))
    {
        std::memcpy(s_lastError.text, text, len + 1);
    }
    else
    {
        static const char tooLong[] = "<Error Message Too Long>";
        std::memcpy(s_lastError.text, tooLong, sizeof(tooLong));
    }
}

const char* getLastErrorMessage()
{
    return s_lastError.text;
}
}  // namespace Orvell
