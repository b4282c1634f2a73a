#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include <scenegraph/Node.h>
#include <scenegraph/Types.h>
#include <scenegraph/Visibility.h>

// The library's exception: a status code and a message. Constructed for a node, it records the
// decorated last-error text in the owning context's key 319 before it is thrown; the source
// file and line only enter that text.
class HX_SG_VISIBLE HxException : public std::exception {
 public:
  // Key of the owning context on every node but the context (-5), and of the context's
  // last-error text (319).
  static constexpr HalvexSG::PropertyKey kOwningContextKey = 0xFFFFFFFBu;
  static constexpr HalvexSG::PropertyKey kLastErrorKey = 319u;

  // Code 0, empty message; writes nothing.
  HxException() = default;

  HxException(const char* file, int line, int errorCode, const std::string& message,
              HalvexSG::Node* node = nullptr)
      : m_errorCode(errorCode), m_message(message) {
    if (node == nullptr) {
      return;
    }
    HalvexSG::Node* context = node->GetType() == NodeTypes::Context
                                  ? node
                                  : node->GetProperty<HalvexSG::Node*>(kOwningContextKey);
    if (context == nullptr) {
      return;
    }
    std::string text = m_message;
    text += "  //// HXEXCEPTION : FILE=";
    text += file != nullptr ? file : "";
    text += " LINE=";
    text += std::to_string(line);
    text += " ERROR=";
    text += std::to_string(errorCode);
    text += " ////";
    // A listener that refuses the last-error text raises another HxException for the context,
    // which would record and report again without end: while one text is being reported, a
    // further one is only stored.
    bool& reporting = ReportingLastError();
    if (reporting) {
      context->GetProperty<std::string>(kLastErrorKey) = std::move(text);
      context->GetPropertyObject(kLastErrorKey).SetDirty();
      return;
    }
    reporting = true;
    try {
      context->SetProperty<std::string>(kLastErrorKey, std::move(text));
    } catch (...) {
      reporting = false;
      throw;
    }
    reporting = false;
  }

  // Copies code and message; writes nothing.
  HxException(const HxException&) = default;
  HxException& operator=(const HxException&) = default;

  ~HxException() override = default;
  const char* what() const noexcept override { return m_message.c_str(); }
  virtual std::int32_t GetErrorCode() const { return m_errorCode; }

 private:
  static bool& ReportingLastError() {
    static thread_local bool reporting = false;
    return reporting;
  }

  std::int32_t m_errorCode = 0;
  std::string m_message;
};
