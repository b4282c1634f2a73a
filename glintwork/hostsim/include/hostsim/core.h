// Host framework core of the headless host: basic types, errors and results, interned ids,
// typed values with data types (parametric and enumeration types among them), copy-on-write data
// dictionaries, registries, configuration keys, the "@" formatter, console output, message boxes,
// host queries and string resources.
//
// Everything here lives in libhostsim.so, so a plug-in module and the program that loads it see one
// host state.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#define BREVIX_API __attribute__((visibility("default")))

namespace brevix
{

using Bool = bool;
using Char = char;
using Int32 = std::int32_t;
using Int64 = std::int64_t;
using UInt32 = std::uint32_t;
using UInt64 = std::uint64_t;
using Float32 = float;
using Float64 = double;
using Int = Int64;
using Float = Float64;
using String = std::string;

// Source file and line of a call, as errors and console lines carry them.
struct SourcePosition
{
  const char* file = "";
  Int32 line = 0;
};
#define BREVIX_SOURCE_POS (::brevix::SourcePosition{__FILE__, __LINE__})

// ---------------------------------------------------------------------------------------------
// Errors and results
// ---------------------------------------------------------------------------------------------

// Kinds of host errors. UNKNOWN is 6: plug-ins create it by number for failed library calls.
enum class ErrorKind : Int32
{
  ILLEGAL_ARGUMENT = 1,
  ILLEGAL_STATE = 2,
  OUT_OF_MEMORY = 3,
  NOT_IMPLEMENTED = 4,
  UNSUPPORTED = 5,
  UNKNOWN = 6,
  UNIT_TEST = 7,        // "brevix.error.unittest": a failed self-test check
  UNREGISTERED_TYPE = 8,
  CANCELLED = 9,        // a job or operation was cancelled
  IO = 10,              // a file or folder operation failed
};

// A host error: kind, message and the source position where it was made. Copies share nothing.
class BREVIX_API Error
{
public:
  Error(ErrorKind kind, String message, SourcePosition position);

  ErrorKind GetKind() const { return _kind; }
  const String& GetMessage() const { return _message; }
  SourcePosition GetPosition() const { return _position; }
  // The user-facing text: a prefix by kind ("Illegal argument: ", "Illegal state: ", ...) followed
  // by the message.
  String ToString() const;

  // Writable copy with another message or position (unit-test errors are made this way).
  Error WithMessage(String message) const;
  Error WithPosition(SourcePosition position) const;

private:
  ErrorKind _kind;
  String _message;
  SourcePosition _position;
};

BREVIX_API Error IllegalArgumentError(SourcePosition pos, String message);
BREVIX_API Error IllegalStateError(SourcePosition pos, String message);
BREVIX_API Error OutOfMemoryError(SourcePosition pos);
BREVIX_API Error UnknownError(SourcePosition pos, String message = {});
BREVIX_API Error NotImplementedError(SourcePosition pos);
BREVIX_API Error CancelledError(SourcePosition pos);
// "Condition <expression> not fulfilled. " as the message of an illegal-argument or illegal-state error.
BREVIX_API Error ConditionError(ErrorKind kind, SourcePosition pos, const char* expression);

// Success with a value, or an error.
template <typename T>
class Result
{
public:
  Result(T value) : _value(std::move(value)) {}
  Result(Error error) : _error(std::move(error)) {}
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U, T> && !std::is_same_v<std::decay_t<U>, Error>>>
  Result(U&& value) : _value(T(std::forward<U>(value))) {}

  explicit operator bool() const { return !_error.has_value(); }
  bool IsSuccess() const { return !_error.has_value(); }
  bool IsError() const { return _error.has_value(); }
  const T& GetValue() const& { return *_value; }
  T& GetValue() & { return *_value; }
  T GetValue() && { return std::move(*_value); }
  const Error& GetError() const { return *_error; }

private:
  std::optional<T> _value;
  std::optional<Error> _error;
};

template <>
class Result<void>
{
public:
  Result() = default;
  Result(Error error) : _error(std::move(error)) {}

  explicit operator bool() const { return !_error.has_value(); }
  bool IsSuccess() const { return !_error.has_value(); }
  bool IsError() const { return _error.has_value(); }
  const Error& GetError() const { return *_error; }

private:
  std::optional<Error> _error;
};

inline Result<void> OK() { return Result<void>(); }

// Returns an illegal-argument error from the enclosing function unless the condition holds.
#define BREVIX_CHECK_ARGUMENT(cond) \
  do { if (!(cond)) return ::brevix::ConditionError(::brevix::ErrorKind::ILLEGAL_ARGUMENT, BREVIX_SOURCE_POS, #cond); } while (0)
#define BREVIX_CHECK_STATE(cond) \
  do { if (!(cond)) return ::brevix::ConditionError(::brevix::ErrorKind::ILLEGAL_STATE, BREVIX_SOURCE_POS, #cond); } while (0)

// The calling thread's current error, for host calls that answer only with a flag.
BREVIX_API void SetCurrentError(const Error& error);
BREVIX_API std::optional<Error> TakeCurrentError();

// A debug stop: an internal inconsistency that a debug build would break on. Headless, it is written
// to the console as a critical line and counted (hostsim::GetDebugStopCount).
BREVIX_API void DebugStop(SourcePosition pos, const String& text);

// ---------------------------------------------------------------------------------------------
// Interned ids
// ---------------------------------------------------------------------------------------------

// A reverse-domain text id. Equal texts intern to the same entry, so comparison is by identity.
// Interned entries live for the whole process.
class BREVIX_API Id
{
public:
  Id() = default;
  explicit Id(const char* text);
  explicit Id(const String& text);

  bool IsEmpty() const { return _entry == nullptr; }
  const String& GetString() const;
  UInt64 GetHash() const;

  bool operator==(const Id& other) const { return _entry == other._entry; }
  bool operator!=(const Id& other) const { return _entry != other._entry; }
  bool operator<(const Id& other) const { return GetString() < other.GetString(); }

private:
  const void* _entry = nullptr;
};

struct IdHash
{
  size_t operator()(const Id& id) const { return static_cast<size_t>(id.GetHash()); }
};

// ---------------------------------------------------------------------------------------------
// Vectors and colours
// ---------------------------------------------------------------------------------------------

template <typename T, int N>
struct Vec
{
  std::array<T, N> c{};
  T& operator[](int i) { return c[static_cast<size_t>(i)]; }
  const T& operator[](int i) const { return c[static_cast<size_t>(i)]; }
  bool operator==(const Vec& o) const { return c == o.c; }
};
using Vec2 = Vec<Float64, 2>;
using Vec3 = Vec<Float64, 3>;
using Vec4 = Vec<Float64, 4>;
using Vec2f = Vec<Float32, 2>;
using Vec3f = Vec<Float32, 3>;
using Vec4f = Vec<Float32, 4>;

// ---------------------------------------------------------------------------------------------
// Data types
// ---------------------------------------------------------------------------------------------

// Value kinds a Data can hold.
enum class DataKind : Int32
{
  NONE, BOOL, INT32, INT64, UINT32, UINT64, FLOAT32, FLOAT64, ID, STRING, URL, POINTER,
  VECTOR,      // an instance of a parametric vector or colour type
  DICTIONARY,  // a data dictionary
  ENUM,        // an enumeration type (values are Int64)
  CUSTOM,      // a declared type without a value of the host's (empty value types)
  HOST_VALUE,  // a value of one of the host's numbered types, kept as its bytes (HostValue)
};

class ParametricType;
struct EnumInfo;
class Data;
class DataType;

// The operations of a custom value type, as the host's data-type registry calls them on values of
// the type (storage of the type's size and alignment). A module fills every slot.
struct CustomTypeOperations
{
  void (*construct)(void* value);
  void (*destruct)(void* value);
  void (*copy)(void* destination, const void* source);  // both constructed
  bool (*equal)(const void* a, const void* b);
  Int32 (*compare)(const void* a, const void* b);  // below, at or above 0
  UInt64 (*hash)(const void* value);
  String (*toString)(const DataType* type, const void* value);  // value null: there is none
  // The type's conversion of another value into one of its own.
  Result<void> (*convertFrom)(void* value, const Data& source);
};
// The host's generic text of a value of a type that has no text form of its own.
BREVIX_API String GenericValueText(const DataType* type, const void* value);

// A host data type. Types are created once and never freed, so they compare by address.
class BREVIX_API DataType
{
public:
  Id GetId() const { return _id; }
  DataKind GetKind() const { return _kind; }
  Int GetSize() const { return _size; }
  Int GetAlignment() const { return _alignment; }
  // Parametric instances: the parametric type, the base type and the component count.
  const ParametricType* GetParametricType() const { return _parametric; }
  const DataType* GetBaseType() const { return _base; }
  Int GetCount() const { return _count; }
  const EnumInfo* GetEnumInfo() const { return _enum; }
  // The operations of a custom type registered with them; null for every other type.
  const CustomTypeOperations* GetOperations() const { return _operations; }

  DataType(Id id, DataKind kind, Int size, Int alignment);

private:
  friend class ParametricType;
  friend struct DataTypeAccess;
  Id _id;
  DataKind _kind;
  Int _size;
  Int _alignment;
  const ParametricType* _parametric = nullptr;
  const DataType* _base = nullptr;
  Int _count = 0;
  const EnumInfo* _enum = nullptr;
  const CustomTypeOperations* _operations = nullptr;
};

// The built-in types. Ids: "bool", "int32", "int64" (also "int"), "uint32", "uint64", "float32",
// "float64" (also "float"), "brevix.datatype.id", "string", "url", "pointer",
// "brevix.datatype.datadictionary".
BREVIX_API const DataType* GetDataType(DataKind kind);
// Looks a type up in the data-type registry by id; null when none is registered under it.
BREVIX_API const DataType* FindDataType(Id id);
// Registers a value type of a module (size and alignment as given) in the host's data-type registry
// "brevix.registry.datatypes"; with operations (every slot set, living while the type is registered)
// its values can be made and held (Data::MakeCustom), without them it is a type without values.
// Fails with an illegal-state error for an id that is taken by another type; registering the same
// declaration again answers the registered type. A type unregistered and registered again (a module
// loaded again) keeps its identity and takes the new operations.
BREVIX_API Result<const DataType*> RegisterCustomDataType(Id id, Int size, Int alignment,
                                                          const CustomTypeOperations* operations = nullptr);
// Removes a custom type from the registry (a module unloading); the type object stays valid.
BREVIX_API void UnregisterDataType(Id id);

// A parametric type: makes one instance type per (base type, count). Two requests with the same
// arguments answer the same type object. The host has "brevix.parametrictype.vec" (counts 2 to 4)
// and "brevix.parametrictype.col" (counts 3 and 4), both over "float32" or "float64".
class BREVIX_API ParametricType
{
public:
  ParametricType(Id id, Int minCount, Int maxCount);
  Id GetId() const { return _id; }
  // The instance for (base, count); an illegal-argument error for another base type or a count
  // outside the type's range. Instance ids read "<id><count,base>", the base being named "float"
  // for float64 and "float32" for float32: "brevix.parametrictype.vec<3,float>".
  Result<const DataType*> Instantiate(const DataType* base, Int count) const;

private:
  Id _id;
  Int _minCount, _maxCount;
  mutable std::mutex _mutex;
  mutable std::map<std::pair<const DataType*, Int>, std::unique_ptr<DataType>> _instances;
};

// Finds a parametric type by id; an unregistered-type error when there is none.
BREVIX_API Result<const ParametricType*> GetParametricType(Id id);

// ---------------------------------------------------------------------------------------------
// Enumerations
// ---------------------------------------------------------------------------------------------

// An enumeration as a module declares it: name, underlying size, flag-set marker and its values
// with their names in declaration order.
struct EnumInfo
{
  String name;
  Int32 size = 4;
  bool flags = false;
  std::vector<std::pair<Int64, String>> values;
};

// Declares an enumeration with the host: registers an enumeration data type under the enum's name.
// A second declaration under a taken name is an illegal-state error.
BREVIX_API Result<const DataType*> DeclareEnum(const EnumInfo& info);
// The host's text of a value: the name of the first declared value equal to it; for a flag set
// without an equal value, the names of the declared single-bit values it contains joined by "|";
// otherwise the decimal number.
BREVIX_API String EnumValueToString(const EnumInfo& info, Int64 value);

// ---------------------------------------------------------------------------------------------
// Urls
// ---------------------------------------------------------------------------------------------

// A location. Only local files exist here: "file:///a/b", "file:/a/b" or a plain path all name the
// path "/a/b"; a url of any other scheme is kept as it is but names no path (GetSystemPath answers
// empty), so file operations refuse it.
class BREVIX_API Url
{
public:
  Url() = default;
  explicit Url(String text);
  static Url FromPath(const String& path);

  bool IsEmpty() const { return _text.empty(); }
  const String& GetText() const { return _text; }
  // The local file-system path, or empty for a url that is not a local file.
  String GetSystemPath() const;
  // The url with one more path component.
  Url Append(const String& name) const;
  String GetName() const;
  Url GetDirectory() const;
  bool operator==(const Url& o) const { return _text == o._text; }

private:
  String _text;
};

// ---------------------------------------------------------------------------------------------
// Data values and dictionaries
// ---------------------------------------------------------------------------------------------

class DataDictionary;

// Numbered value types of the host that the stand-in keeps as bytes.
enum HostValueType : Int32
{
  HOSTVALUE_MATRIX = 25,             // a placement: twelve doubles, offset then the three axes
  HOSTVALUE_UUID = 258,              // 16 bytes
  HOSTVALUE_GRADIENT = 1000481,      // gradient data; library 1000480 answers its 32-bit hash
  HOSTVALUE_DESCRIPTION_ID = 1000486,  // the 32-bit ids of a description id's levels
  HOSTVALUE_POINT_LIST = 1009060,    // elements of 24 bytes; library 1009059 answers count and elements
  HOSTVALUE_INDEX_TRIPLE = 1009369,  // three 32-bit values; library 1009364 answers them by index
  HOSTVALUE_VECTOR = 1009398,        // 24 bytes; library 1009383 answers them
  HOSTVALUE_TEXT = 200000266,        // a text (UTF-8 bytes), which the value's text form answers
};
// A value of a numbered host type: the type number and the value's bytes.
struct HostValue
{
  Int32 type = 0;
  std::vector<unsigned char> bytes;
  bool operator==(const HostValue& o) const { return type == o.type && bytes == o.bytes; }
};

// A typed value. Vectors and colours keep their components as Float64 with their instance type.
class BREVIX_API Data
{
public:
  Data() = default;
  Data(Bool v);
  Data(Int32 v);
  Data(Int64 v);
  Data(UInt32 v);
  Data(UInt64 v);
  Data(Float32 v);
  Data(Float64 v);
  Data(Id v);
  Data(String v);
  Data(const char* v);
  Data(Url v);
  Data(void* v);
  Data(const DataDictionary& v);
  Data(HostValue v);
  // A vector or colour value of a parametric instance type (its count many components are used).
  static Result<Data> MakeVector(const DataType* type, const Vec4& components);
  // An enumeration value.
  static Result<Data> MakeEnum(const DataType* type, Int64 value);
  // A new value of a custom type with operations, made by its construct operation. Copies of the
  // data copy the value through the type's copy operation; equality and the text form are the
  // type's. An illegal-argument error for another type.
  static Result<Data> MakeCustom(const DataType* type);

  const DataType* GetType() const;  // null for an empty value
  bool IsEmpty() const { return _type == nullptr; }

  // Reads the value as T; an illegal-argument error when the value's type is not T's.
  template <typename T>
  Result<T> Get() const;
  Result<Vec4> GetVector() const;
  Result<Int64> GetEnum() const;
  // The host value the data hold (it lives as long as the data), or null for other values.
  const HostValue* GetHostValue() const;
  // The custom value the data hold (it lives as long as the data), or null for other values.
  const void* GetCustomValue() const;

  bool operator==(const Data& other) const;
  bool operator!=(const Data& other) const { return !(*this == other); }
  // The host's text form of the value (as the "@" formatter prints it).
  String ToString() const;

private:
  // A value of a custom type in storage of its own, made, copied and destroyed by the type's
  // operations; a move hands the storage on.
  class CustomValue
  {
  public:
    explicit CustomValue(const DataType* type);
    CustomValue(const CustomValue& other);
    CustomValue(CustomValue&& other) noexcept;
    CustomValue& operator=(const CustomValue& other);
    CustomValue& operator=(CustomValue&& other) noexcept;
    ~CustomValue();
    bool operator==(const CustomValue& other) const;
    const void* Get() const { return _bytes; }

  private:
    const DataType* _type;
    void* _bytes;
  };
  using Storage = std::variant<std::monostate, Bool, Int32, Int64, UInt32, UInt64, Float32, Float64, Id, String, Url,
                               void*, Vec4, std::shared_ptr<const DataDictionary>, std::shared_ptr<const HostValue>,
                               CustomValue>;
  const DataType* _type = nullptr;
  Storage _value;
  Error TypeMismatch(const char* wanted) const;
};

// A copy-on-write dictionary of typed values keyed by interned ids. Copies share their entries until
// one of them is changed: a change never shows in another copy.
class BREVIX_API DataDictionary
{
public:
  DataDictionary();
  Result<void> Set(Id key, Data value);
  const Data* Get(Id key) const;
  bool Erase(Id key);
  Int GetCount() const;
  std::vector<Id> GetKeys() const;  // in order of insertion
  bool operator==(const DataDictionary& other) const;
  // True when both copies share their entries (no change since the copy).
  bool SharesWith(const DataDictionary& other) const { return _impl == other._impl; }

private:
  friend class Data;
  struct Impl;
  std::shared_ptr<Impl> _impl;
  void Detach();
};

template <> BREVIX_API Result<Bool> Data::Get<Bool>() const;
template <> BREVIX_API Result<Int32> Data::Get<Int32>() const;
template <> BREVIX_API Result<Int64> Data::Get<Int64>() const;
template <> BREVIX_API Result<UInt32> Data::Get<UInt32>() const;
template <> BREVIX_API Result<UInt64> Data::Get<UInt64>() const;
template <> BREVIX_API Result<Float32> Data::Get<Float32>() const;
template <> BREVIX_API Result<Float64> Data::Get<Float64>() const;
template <> BREVIX_API Result<Id> Data::Get<Id>() const;
template <> BREVIX_API Result<String> Data::Get<String>() const;
template <> BREVIX_API Result<Url> Data::Get<Url>() const;
template <> BREVIX_API Result<void*> Data::Get<void*>() const;
template <> BREVIX_API Result<DataDictionary> Data::Get<DataDictionary>() const;
template <> BREVIX_API Result<HostValue> Data::Get<HostValue>() const;

// ---------------------------------------------------------------------------------------------
// Registries
// ---------------------------------------------------------------------------------------------

// A process-wide registry of values keyed by id. Insertion of a taken key is an illegal-state error.
// Thread-safe; Find answers a copy so that an entry erased meanwhile stays usable by its reader.
template <typename T>
class Registry
{
public:
  explicit Registry(Id id) : _id(id) {}
  Id GetId() const { return _id; }

  Result<void> Insert(Id key, T value)
  {
    std::lock_guard<std::mutex> lock(_mutex);
    for (const auto& e : _entries)
      if (e.first == key)
        return IllegalStateError(BREVIX_SOURCE_POS, "Registry " + _id.GetString() + " already holds " + key.GetString());
    _entries.emplace_back(key, std::move(value));
    return OK();
  }
  bool Erase(Id key)
  {
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto it = _entries.begin(); it != _entries.end(); ++it)
      if (it->first == key)
      {
        _entries.erase(it);
        return true;
      }
    return false;
  }
  std::optional<T> Find(Id key) const
  {
    std::lock_guard<std::mutex> lock(_mutex);
    for (const auto& e : _entries)
      if (e.first == key)
        return e.second;
    return std::nullopt;
  }
  std::vector<Id> GetKeys() const
  {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<Id> keys;
    for (const auto& e : _entries)
      keys.push_back(e.first);
    return keys;
  }

private:
  Id _id;
  mutable std::mutex _mutex;
  std::vector<std::pair<Id, T>> _entries;  // in order of insertion
};

// Published module information dictionaries ("brevix.moduleinfo.<name>").
BREVIX_API Registry<DataDictionary>& ModuleInfoRegistry();

// ---------------------------------------------------------------------------------------------
// Configuration keys
// ---------------------------------------------------------------------------------------------

enum class ConfigType : Int32 { BOOL, INT, FLOAT, STRING };

// A configuration key as a module registers it while its static data is initialised: name, address
// of the variable that holds it, type, default, range (Int and Float), category and help text.
// Registration stores the default in the variable, then a value that the host was configured with
// (hostsim::SetConfigValue), so the plug-in's first read sees the configured value. The plug-in reads
// the variable directly.
struct ConfigKeyInfo
{
  String name;
  void* address = nullptr;  // Bool*, Int64*, Float64* or String*
  ConfigType type = ConfigType::BOOL;
  Data defaultValue;
  Float64 minimum = 0, maximum = 0;  // Int and Float keys; min == max means no range
  Int32 category = 1;
  String help;
};

// Registers a key (the declaration objects below call it). A name registered twice is an
// illegal-state error; a configured value of the wrong form is refused on the console and the
// default kept; numbers are clamped to the range.
BREVIX_API Result<void> RegisterConfigKey(const ConfigKeyInfo& info);
BREVIX_API void UnregisterConfigKey(const String& name);

// Static declaration of a configuration key held by a variable of the declaring unit.
class BREVIX_API ConfigKeyDeclaration
{
public:
  ConfigKeyDeclaration(Bool* variable, const char* name, Bool defaultValue, Int32 category, const char* help);
  ConfigKeyDeclaration(Int64* variable, const char* name, Int64 defaultValue, Int64 minimum, Int64 maximum,
                       Int32 category, const char* help);
  ConfigKeyDeclaration(Float64* variable, const char* name, Float64 defaultValue, Float64 minimum, Float64 maximum,
                       Int32 category, const char* help);
  ConfigKeyDeclaration(String* variable, const char* name, const char* defaultValue, Int32 category, const char* help);
  ~ConfigKeyDeclaration();
  ConfigKeyDeclaration(const ConfigKeyDeclaration&) = delete;
  ConfigKeyDeclaration& operator=(const ConfigKeyDeclaration&) = delete;

private:
  String _name;
  bool _registered = false;
  void Register(const ConfigKeyInfo& info);
};

// Declares a key and its variable in one line: BREVIX_CONFIG_BOOL(g_name, false, "help");
#define BREVIX_CONFIG_BOOL(name, def, help) \
  ::brevix::Bool name = def; static ::brevix::ConfigKeyDeclaration name##_decl(&name, #name, def, 1, help)
#define BREVIX_CONFIG_INT(name, def, lo, hi, help) \
  ::brevix::Int64 name = def; static ::brevix::ConfigKeyDeclaration name##_decl(&name, #name, def, lo, hi, 1, help)
#define BREVIX_CONFIG_FLOAT(name, def, lo, hi, help) \
  ::brevix::Float64 name = def; static ::brevix::ConfigKeyDeclaration name##_decl(&name, #name, def, lo, hi, 1, help)
#define BREVIX_CONFIG_STRING(name, def, help) \
  ::brevix::String name; static ::brevix::ConfigKeyDeclaration name##_decl(&name, #name, def, 1, help)

// ---------------------------------------------------------------------------------------------
// The "@" formatter
// ---------------------------------------------------------------------------------------------

// One argument of a format string.
using FormatArg = std::variant<Int64, UInt64, Float64, Float32, Bool, String, std::vector<Float64>>;

namespace detail
{
inline FormatArg ToFormatArg(Bool v) { return v; }
template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
FormatArg ToFormatArg(T v) { return static_cast<Int64>(v); }
template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>, int> = 0>
FormatArg ToFormatArg(T v) { return static_cast<UInt64>(v); }
inline FormatArg ToFormatArg(Float64 v) { return v; }
inline FormatArg ToFormatArg(Float32 v) { return v; }
inline FormatArg ToFormatArg(const char* v) { return String(v ? v : "nullptr"); }
inline FormatArg ToFormatArg(const String& v) { return v; }
inline FormatArg ToFormatArg(const Id& v) { return v.IsEmpty() ? String("nullptr") : v.GetString(); }
inline FormatArg ToFormatArg(const Url& v) { return v.GetText(); }
inline FormatArg ToFormatArg(const Error& v) { return v.ToString(); }
inline FormatArg ToFormatArg(const Data& v) { return v.ToString(); }
template <typename T, int N>
FormatArg ToFormatArg(const Vec<T, N>& v)
{
  std::vector<Float64> c;
  for (int i = 0; i < N; ++i)
    c.push_back(static_cast<Float64>(v[i]));
  return c;
}
}  // namespace detail

// Fills a host format string: each "@" takes the next argument in order. "@{...}" carries a format
// spec: an optional minimum width, an optional fill character in single quotes and an optional
// precision "." followed by the number of decimals, where ".-N" means at most N decimals:
//   "@{.2'0'}"    a real with two decimals          (12.5 -> "12.50")
//   "@{.3'0'}"    a real with three decimals        (0.25 -> "0.250")
//   "@{2'0'.-0}"  at least two digits, "0" as fill, no decimals (5 -> "05", 7.6 -> "08")
// "@@" writes one "@". Placeholders without an argument print nothing; surplus arguments are ignored.
BREVIX_API String FormatStringArgs(const String& format, const std::vector<FormatArg>& args);

template <typename... Args>
String FormatString(const String& format, const Args&... args)
{
  return FormatStringArgs(format, std::vector<FormatArg>{detail::ToFormatArg(args)...});
}

// ---------------------------------------------------------------------------------------------
// Console, message boxes and host queries
// ---------------------------------------------------------------------------------------------

enum OutputFlags : Int32
{
  OUTPUT_DIAGNOSTIC = 1,
  OUTPUT_WARNING = 2,
  OUTPUT_CRITICAL = 4,
};

// Writes one line to the host console (serialised; any thread).
BREVIX_API void OutputToConsole(Int32 flags, SourcePosition pos, const String& text);

#define BREVIX_DIAGNOSTIC_OUTPUT(...) \
  ::brevix::OutputToConsole(::brevix::OUTPUT_DIAGNOSTIC, BREVIX_SOURCE_POS, ::brevix::FormatString(__VA_ARGS__))
#define BREVIX_CRITICAL_OUTPUT(...) \
  ::brevix::OutputToConsole(::brevix::OUTPUT_CRITICAL, BREVIX_SOURCE_POS, ::brevix::FormatString(__VA_ARGS__))

// Message-box flags: 48 is an OK button with the exclamation icon.
enum MessageFlags : Int32
{
  MESSAGE_OK_EXCLAMATION = 48,
};
// Shows a message box. Only the main thread may show one: from another thread it is refused with
// an illegal-state error (queue a main-thread job instead). Without user interface it shows nothing.
BREVIX_API Result<void> MessageDialog(const String& text, Int32 flags = MESSAGE_OK_EXCLAMATION);
// Asks a yes/no question on the main thread; answers false without user interface and from other
// threads (illegal state).
BREVIX_API Result<bool> QuestionDialog(const String& text);

// Host information items.
enum HostInfoItem : Int32
{
  HOST_INFO_FORBID_GUI = 9,  // non-zero: the host runs without user interface
};
BREVIX_API Int64 GetHostInfo(Int32 item);
// The host's edition number (its version-type query): 10 the full application, 11 its command-line
// form, 4 and 5 the network-rendering client and server, 0 when unknown.
BREVIX_API Int32 GetHostEdition();
// The host API version the host runs with.
BREVIX_API Int32 GetHostApiVersion();
// Posts a host event (for example 200000099, redraw request) with two parameters.
BREVIX_API void PostEvent(Int32 id, Int64 p1, Int64 p2);

// The status bar (headless: a recorded state). Call on the main thread; other threads get an
// illegal-state error.
BREVIX_API Result<void> StatusSetText(const String& text);
BREVIX_API Result<void> StatusSetSpin();
BREVIX_API Result<void> StatusSetBar(Int32 percent);
BREVIX_API Result<void> StatusClear();

// String resources of a plug-in: InitPluginResource reads "<folder>/strings.txt", one entry per line
// as the number, blanks and the text in double quotes ("\"" and "\\" inside), lines starting with
// "#" ignored. Fails for a missing folder or file and for a malformed line (naming the line).
BREVIX_API Result<void> InitPluginResource(const Url& folder);
// The text of a string resource, or empty when there is none.
BREVIX_API String LoadResourceString(Int32 id);

// Description resources of a plug-in: InitPluginResource also notes every file
// "<folder>/description/<name>.txt" as the description <name> (a missing folder holds none).
BREVIX_API bool IsDescriptionResource(const String& name);
// Files a noted description under a plug-in id, as the host does when a plug-in registers with a
// description; false for an unknown name or an id that holds another description. It goes with the
// module that filed it.
BREVIX_API bool RegisterDescription(Int32 pluginId, const String& name);
BREVIX_API void UnregisterDescription(Int32 pluginId);
// The description filed under a plug-in id, or empty.
BREVIX_API String FindDescription(Int32 pluginId);

}  // namespace brevix
