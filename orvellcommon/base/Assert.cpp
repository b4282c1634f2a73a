#include <orvellcommon/base/Assert.h>

#include <orvellcommon/base/Log.h>

#include <string>

namespace Orvell
{
void assertFailed(const char* file, int line, const char* expression, const char* message, int code)
{
    std::string text = "OV_ASSERT failed: ";
    text += file ? file : "";
    text += ':';
    text += std::to_string(line);
    text += " \"(";
    text += expression ? expression : "";
    text += ")\"";
    if (message != nullptr && message[0] != '\0')
    {
        text += " [";
        text += message;
        text += ']';
    }
    setLastErrorMessage(text.c_str());
    Logger::getInstance()->printText(LOG_ERROR, text.c_str());
    throw Exception(code);
}
}  // namespace Orvell
