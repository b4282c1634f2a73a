#include "HostState.h"
#include "hostsim/views.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <unordered_set>

namespace hostsim
{
HostState& State()
{
  static HostState* state = new HostState();
  return *state;
}
}  // namespace hostsim

namespace brevix
{
using hostsim::State;

// ---------------------------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------------------------

Error::Error(ErrorKind kind, String message, SourcePosition position)
  : _kind(kind), _message(std::move(message)), _position(position)
{
}

String Error::ToString() const
{
  switch (_kind)
  {
    case ErrorKind::ILLEGAL_ARGUMENT: return "Illegal argument: " + _message;
    case ErrorKind::ILLEGAL_STATE: return "Illegal state: " + _message;
    case ErrorKind::OUT_OF_MEMORY: return _message.empty() ? String("Out of memory") : "Out of memory: " + _message;
    case ErrorKind::NOT_IMPLEMENTED: return _message.empty() ? String("Not implemented") : "Not implemented: " + _message;
    case ErrorKind::UNSUPPORTED: return "Unsupported operation: " + _message;
    case ErrorKind::CANCELLED: return _message.empty() ? String("Cancelled") : "Cancelled: " + _message;
    case ErrorKind::IO: return "I/O error: " + _message;
    case ErrorKind::UNREGISTERED_TYPE: return "Unregistered data type: " + _message;
    case ErrorKind::UNIT_TEST:
    case ErrorKind::UNKNOWN: break;
  }
  return _message.empty() ? String("Unknown error") : _message;
}

Error Error::WithMessage(String message) const { return Error(_kind, std::move(message), _position); }
Error Error::WithPosition(SourcePosition position) const { return Error(_kind, _message, position); }

Error IllegalArgumentError(SourcePosition pos, String message) { return Error(ErrorKind::ILLEGAL_ARGUMENT, std::move(message), pos); }
Error IllegalStateError(SourcePosition pos, String message) { return Error(ErrorKind::ILLEGAL_STATE, std::move(message), pos); }
Error OutOfMemoryError(SourcePosition pos) { return Error(ErrorKind::OUT_OF_MEMORY, {}, pos); }
Error UnknownError(SourcePosition pos, String message) { return Error(ErrorKind::UNKNOWN, std::move(message), pos); }
Error NotImplementedError(SourcePosition pos) { return Error(ErrorKind::NOT_IMPLEMENTED, {}, pos); }
Error CancelledError(SourcePosition pos) { return Error(ErrorKind::CANCELLED, {}, pos); }
Error ConditionError(ErrorKind kind, SourcePosition pos, const char* expression)
{
  return Error(kind, String("Condition ") + expression + " not fulfilled. ", pos);
}

namespace
{
thread_local std::optional<Error> t_currentError;
}
void SetCurrentError(const Error& error) { t_currentError = error; }
std::optional<Error> TakeCurrentError()
{
  std::optional<Error> e;
  e.swap(t_currentError);
  return e;
}

void DebugStop(SourcePosition pos, const String& text)
{
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    ++State().debugStops;
  }
  OutputToConsole(OUTPUT_CRITICAL, pos, "Debug stop: " + text);
}

// ---------------------------------------------------------------------------------------------
// Ids
// ---------------------------------------------------------------------------------------------

namespace
{
struct IdEntry
{
  String text;
  UInt64 hash;
};
struct IdTable
{
  std::mutex mutex;
  std::unordered_map<String, std::unique_ptr<IdEntry>> entries;
};
IdTable& Ids()
{
  static IdTable* table = new IdTable();
  return *table;
}
UInt64 HashText(const String& s)
{
  UInt64 h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : s)
    h = (h ^ c) * 1099511628211ull;
  return h;
}
const String& EmptyString()
{
  static const String* empty = new String();
  return *empty;
}
}  // namespace

Id::Id(const char* text) : Id(String(text ? text : "")) {}
Id::Id(const String& text)
{
  if (text.empty())
    return;
  IdTable& t = Ids();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto& e = t.entries[text];
  if (!e)
    e.reset(new IdEntry{text, HashText(text)});
  _entry = e.get();
}
const String& Id::GetString() const { return _entry ? static_cast<const IdEntry*>(_entry)->text : EmptyString(); }
UInt64 Id::GetHash() const { return _entry ? static_cast<const IdEntry*>(_entry)->hash : 0; }

// ---------------------------------------------------------------------------------------------
// Data types
// ---------------------------------------------------------------------------------------------

DataType::DataType(Id id, DataKind kind, Int size, Int alignment) : _id(id), _kind(kind), _size(size), _alignment(alignment) {}

struct DataTypeAccess
{
  static void SetEnum(DataType& t, const EnumInfo* info) { t._enum = info; }
  static void SetOperations(DataType& t, const CustomTypeOperations* operations) { t._operations = operations; }
  static void SetParametric(DataType& t, const ParametricType* p, const DataType* base, Int count)
  {
    t._parametric = p;
    t._base = base;
    t._count = count;
  }
};

namespace
{
struct TypeTable
{
  std::mutex mutex;
  std::map<Id, const DataType*> registry;          // "brevix.registry.datatypes"
  std::vector<std::unique_ptr<DataType>> owned;   // never freed
  std::vector<std::unique_ptr<EnumInfo>> enums;
  std::map<DataKind, const DataType*> builtin;
  std::map<Id, std::unique_ptr<ParametricType>> parametric;
};

TypeTable& MakeTypes()
{
  auto* t = new TypeTable();
  auto add = [t](const char* id, DataKind kind, Int size, Int align, const char* alias = nullptr) {
    t->owned.push_back(std::make_unique<DataType>(Id(id), kind, size, align));
    const DataType* type = t->owned.back().get();
    t->builtin[kind] = type;
    t->registry[Id(id)] = type;
    if (alias)
      t->registry[Id(alias)] = type;
  };
  add("bool", DataKind::BOOL, 1, 1);
  add("int32", DataKind::INT32, 4, 4);
  add("int64", DataKind::INT64, 8, 8, "int");
  add("uint32", DataKind::UINT32, 4, 4);
  add("uint64", DataKind::UINT64, 8, 8);
  add("float32", DataKind::FLOAT32, 4, 4);
  add("float64", DataKind::FLOAT64, 8, 8, "float");
  add("brevix.datatype.id", DataKind::ID, sizeof(Id), alignof(Id));
  add("string", DataKind::STRING, sizeof(String), alignof(String));
  add("url", DataKind::URL, sizeof(Url), alignof(Url));
  add("pointer", DataKind::POINTER, sizeof(void*), alignof(void*));
  add("brevix.datatype.datadictionary", DataKind::DICTIONARY, sizeof(void*), alignof(void*));
  add("brevix.datatype.hostvalue", DataKind::HOST_VALUE, sizeof(void*), alignof(void*));
  t->parametric[Id("brevix.parametrictype.vec")] = std::make_unique<ParametricType>(Id("brevix.parametrictype.vec"), 2, 4);
  t->parametric[Id("brevix.parametrictype.col")] = std::make_unique<ParametricType>(Id("brevix.parametrictype.col"), 3, 4);
  return *t;
}

TypeTable& Types()
{
  static TypeTable& t = MakeTypes();
  return t;
}
}  // namespace

const DataType* GetDataType(DataKind kind)
{
  TypeTable& t = Types();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.builtin.find(kind);
  return it == t.builtin.end() ? nullptr : it->second;
}

const DataType* FindDataType(Id id)
{
  TypeTable& t = Types();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.registry.find(id);
  return it == t.registry.end() ? nullptr : it->second;
}

Result<const DataType*> RegisterCustomDataType(Id id, Int size, Int alignment, const CustomTypeOperations* operations)
{
  BREVIX_CHECK_ARGUMENT(!id.IsEmpty());
  BREVIX_CHECK_ARGUMENT(size > 0 && alignment > 0);
  BREVIX_CHECK_ARGUMENT(!operations || (operations->construct && operations->destruct && operations->copy &&
                                         operations->equal && operations->compare && operations->hash &&
                                         operations->toString && operations->convertFrom));
  TypeTable& t = Types();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.registry.find(id);
  if (it != t.registry.end())
  {
    const DataType* old = it->second;
    if (old->GetKind() == DataKind::CUSTOM && old->GetSize() == size && old->GetAlignment() == alignment &&
        old->GetOperations() == operations)
      return old;
    return IllegalStateError(BREVIX_SOURCE_POS, "Data type " + id.GetString() + " is registered already");
  }
  // A type unregistered before (a module loaded again) keeps its identity.
  for (const auto& owned : t.owned)
    if (owned->GetId() == id && owned->GetKind() == DataKind::CUSTOM && owned->GetSize() == size &&
        owned->GetAlignment() == alignment)
    {
      DataTypeAccess::SetOperations(*owned, operations);
      t.registry[id] = owned.get();
      return static_cast<const DataType*>(owned.get());
    }
  t.owned.push_back(std::make_unique<DataType>(id, DataKind::CUSTOM, size, alignment));
  DataTypeAccess::SetOperations(*t.owned.back(), operations);
  t.registry[id] = t.owned.back().get();
  return static_cast<const DataType*>(t.owned.back().get());
}

String GenericValueText(const DataType* type, const void* value)
{
  char address[32];
  std::snprintf(address, sizeof address, "%p", value);
  return "<" + (type ? type->GetId().GetString() : String("no type")) + " at " + address + ">";
}

void UnregisterDataType(Id id)
{
  TypeTable& t = Types();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.registry.find(id);
  if (it != t.registry.end() && (it->second->GetKind() == DataKind::CUSTOM || it->second->GetKind() == DataKind::ENUM))
    t.registry.erase(it);
}

ParametricType::ParametricType(Id id, Int minCount, Int maxCount) : _id(id), _minCount(minCount), _maxCount(maxCount) {}

Result<const DataType*> ParametricType::Instantiate(const DataType* base, Int count) const
{
  BREVIX_CHECK_ARGUMENT(base != nullptr);
  if (base->GetKind() != DataKind::FLOAT32 && base->GetKind() != DataKind::FLOAT64)
    return IllegalArgumentError(BREVIX_SOURCE_POS, _id.GetString() + " takes float32 or float64, not " + base->GetId().GetString());
  if (count < _minCount || count > _maxCount)
    return IllegalArgumentError(BREVIX_SOURCE_POS, FormatString("@ takes @ to @ components, not @", _id, _minCount, _maxCount, count));
  std::lock_guard<std::mutex> lock(_mutex);
  auto& slot = _instances[{base, count}];
  if (!slot)
  {
    const char* baseName = base->GetKind() == DataKind::FLOAT64 ? "float" : "float32";
    Id id(FormatString("@<@,@>", _id, count, baseName));
    Int compSize = base->GetSize();
    slot = std::make_unique<DataType>(id, DataKind::VECTOR, compSize * count, compSize);
    DataTypeAccess::SetParametric(*slot, this, base, count);
    TypeTable& t = Types();
    std::lock_guard<std::mutex> tl(t.mutex);
    t.registry[id] = slot.get();
  }
  return static_cast<const DataType*>(slot.get());
}

Result<const ParametricType*> GetParametricType(Id id)
{
  TypeTable& t = Types();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.parametric.find(id);
  if (it == t.parametric.end())
    return Error(ErrorKind::UNREGISTERED_TYPE, id.GetString(), BREVIX_SOURCE_POS);
  return static_cast<const ParametricType*>(it->second.get());
}

// ---------------------------------------------------------------------------------------------
// Enumerations
// ---------------------------------------------------------------------------------------------

Result<const DataType*> DeclareEnum(const EnumInfo& info)
{
  BREVIX_CHECK_ARGUMENT(!info.name.empty());
  BREVIX_CHECK_ARGUMENT(info.size == 1 || info.size == 2 || info.size == 4 || info.size == 8);
  Id id(info.name);
  TypeTable& t = Types();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.registry.count(id))
    return IllegalStateError(BREVIX_SOURCE_POS, "Data type " + info.name + " is registered already");
  t.enums.push_back(std::make_unique<EnumInfo>(info));
  t.owned.push_back(std::make_unique<DataType>(id, DataKind::ENUM, info.size, info.size));
  DataTypeAccess::SetEnum(*t.owned.back(), t.enums.back().get());
  t.registry[id] = t.owned.back().get();
  return static_cast<const DataType*>(t.owned.back().get());
}

String EnumValueToString(const EnumInfo& info, Int64 value)
{
  for (const auto& v : info.values)
    if (v.first == value)
      return v.second;
  if (info.flags && value != 0)
  {
    String text;
    Int64 covered = 0;
    for (const auto& v : info.values)
    {
      const bool singleBit = v.first > 0 && (v.first & (v.first - 1)) == 0;
      if (singleBit && (value & v.first) == v.first)
      {
        text += (text.empty() ? "" : "|") + v.second;
        covered |= v.first;
      }
    }
    if (covered == value)
      return text;
  }
  return std::to_string(value);
}

// ---------------------------------------------------------------------------------------------
// Urls
// ---------------------------------------------------------------------------------------------

Url::Url(String text) : _text(std::move(text)) {}
Url Url::FromPath(const String& path) { return Url(path); }

String Url::GetSystemPath() const
{
  if (_text.empty())
    return {};
  if (_text.rfind("file://", 0) == 0)
  {
    String rest = _text.substr(7);
    return (!rest.empty() && rest[0] == '/') ? rest : String();  // "file://host/..." names no local path
  }
  if (_text.rfind("file:", 0) == 0)
    return _text.substr(5);
  // Any other scheme ("http:", "ftp:") is no local file.
  const auto colon = _text.find(':');
  const auto slash = _text.find('/');
  if (colon != String::npos && (slash == String::npos || colon < slash))
    return {};
  return _text;
}

Url Url::Append(const String& name) const
{
  if (_text.empty())
    return Url(name);
  if (_text.back() == '/')
    return Url(_text + name);
  return Url(_text + "/" + name);
}

String Url::GetName() const
{
  const auto p = _text.find_last_of('/');
  return p == String::npos ? _text : _text.substr(p + 1);
}

Url Url::GetDirectory() const
{
  const auto p = _text.find_last_of('/');
  if (p == String::npos)
    return Url();
  return Url(p == 0 ? String("/") : _text.substr(0, p));
}

// ---------------------------------------------------------------------------------------------
// Data
// ---------------------------------------------------------------------------------------------

Data::Data(Bool v) : _type(GetDataType(DataKind::BOOL)), _value(v) {}
Data::Data(Int32 v) : _type(GetDataType(DataKind::INT32)), _value(v) {}
Data::Data(Int64 v) : _type(GetDataType(DataKind::INT64)), _value(v) {}
Data::Data(UInt32 v) : _type(GetDataType(DataKind::UINT32)), _value(v) {}
Data::Data(UInt64 v) : _type(GetDataType(DataKind::UINT64)), _value(v) {}
Data::Data(Float32 v) : _type(GetDataType(DataKind::FLOAT32)), _value(v) {}
Data::Data(Float64 v) : _type(GetDataType(DataKind::FLOAT64)), _value(v) {}
Data::Data(Id v) : _type(GetDataType(DataKind::ID)), _value(v) {}
Data::Data(String v) : _type(GetDataType(DataKind::STRING)), _value(std::move(v)) {}
Data::Data(const char* v) : Data(String(v ? v : "")) {}
Data::Data(Url v) : _type(GetDataType(DataKind::URL)), _value(std::move(v)) {}
Data::Data(void* v) : _type(GetDataType(DataKind::POINTER)), _value(v) {}
Data::Data(const DataDictionary& v)
  : _type(GetDataType(DataKind::DICTIONARY)), _value(std::shared_ptr<const DataDictionary>(std::make_shared<DataDictionary>(v)))
{
}

Data::Data(HostValue v)
  : _type(GetDataType(DataKind::HOST_VALUE)), _value(std::shared_ptr<const HostValue>(std::make_shared<HostValue>(std::move(v))))
{
}

Result<Data> Data::MakeVector(const DataType* type, const Vec4& components)
{
  BREVIX_CHECK_ARGUMENT(type != nullptr && type->GetKind() == DataKind::VECTOR);
  Data d;
  d._type = type;
  Vec4 c{};
  for (Int i = 0; i < type->GetCount(); ++i)
    c[static_cast<int>(i)] = type->GetBaseType()->GetKind() == DataKind::FLOAT32
                               ? static_cast<Float64>(static_cast<Float32>(components[static_cast<int>(i)]))
                               : components[static_cast<int>(i)];
  d._value = c;
  return d;
}

Result<Data> Data::MakeEnum(const DataType* type, Int64 value)
{
  BREVIX_CHECK_ARGUMENT(type != nullptr && type->GetKind() == DataKind::ENUM);
  Data d;
  d._type = type;
  d._value = value;
  return d;
}

Data::CustomValue::CustomValue(const DataType* type)
  : _type(type),
    _bytes(::operator new(static_cast<size_t>(type->GetSize()), std::align_val_t(static_cast<size_t>(type->GetAlignment()))))
{
  _type->GetOperations()->construct(_bytes);
}

Data::CustomValue::CustomValue(const CustomValue& other) : CustomValue(other._type)
{
  if (other._bytes)  // a value moved from copies as a new one
    _type->GetOperations()->copy(_bytes, other._bytes);
}

Data::CustomValue::CustomValue(CustomValue&& other) noexcept : _type(other._type), _bytes(other._bytes)
{
  other._bytes = nullptr;
}

Data::CustomValue& Data::CustomValue::operator=(const CustomValue& other)
{
  if (this != &other)
    *this = CustomValue(other);
  return *this;
}

Data::CustomValue& Data::CustomValue::operator=(CustomValue&& other) noexcept
{
  std::swap(_type, other._type);
  std::swap(_bytes, other._bytes);
  return *this;
}

Data::CustomValue::~CustomValue()
{
  if (!_bytes)
    return;
  _type->GetOperations()->destruct(_bytes);
  ::operator delete(_bytes, std::align_val_t(static_cast<size_t>(_type->GetAlignment())));
}

bool Data::CustomValue::operator==(const CustomValue& other) const
{
  return _type == other._type && _bytes && other._bytes && _type->GetOperations()->equal(_bytes, other._bytes);
}

Result<Data> Data::MakeCustom(const DataType* type)
{
  BREVIX_CHECK_ARGUMENT(type != nullptr && type->GetKind() == DataKind::CUSTOM && type->GetOperations() != nullptr);
  Data d;
  d._type = type;
  try
  {
    d._value.emplace<CustomValue>(type);
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  return d;
}

const void* Data::GetCustomValue() const
{
  const CustomValue* value = std::get_if<CustomValue>(&_value);
  return value ? value->Get() : nullptr;
}

const DataType* Data::GetType() const { return _type; }

Error Data::TypeMismatch(const char* wanted) const
{
  return IllegalArgumentError(BREVIX_SOURCE_POS, String("Data of type ") +
                                                   (_type ? _type->GetId().GetString() : String("none")) +
                                                   " read as " + wanted);
}

#define BREVIX_DATA_GET(T, KIND, NAME)                         \
  template <>                                                   \
  Result<T> Data::Get<T>() const                                \
  {                                                             \
    if (!_type || _type->GetKind() != DataKind::KIND)           \
      return TypeMismatch(NAME);                                \
    return std::get<T>(_value);                                 \
  }
BREVIX_DATA_GET(Bool, BOOL, "bool")
BREVIX_DATA_GET(Int32, INT32, "int32")
BREVIX_DATA_GET(UInt32, UINT32, "uint32")
BREVIX_DATA_GET(UInt64, UINT64, "uint64")
BREVIX_DATA_GET(Float32, FLOAT32, "float32")
BREVIX_DATA_GET(Float64, FLOAT64, "float64")
BREVIX_DATA_GET(Id, ID, "id")
BREVIX_DATA_GET(String, STRING, "string")
BREVIX_DATA_GET(Url, URL, "url")
BREVIX_DATA_GET(void*, POINTER, "pointer")
#undef BREVIX_DATA_GET

template <>
Result<Int64> Data::Get<Int64>() const
{
  if (!_type || _type->GetKind() != DataKind::INT64)
    return TypeMismatch("int64");
  return std::get<Int64>(_value);
}

template <>
Result<DataDictionary> Data::Get<DataDictionary>() const
{
  if (!_type || _type->GetKind() != DataKind::DICTIONARY)
    return TypeMismatch("data dictionary");
  return *std::get<std::shared_ptr<const DataDictionary>>(_value);
}

template <>
Result<HostValue> Data::Get<HostValue>() const
{
  if (!_type || _type->GetKind() != DataKind::HOST_VALUE)
    return TypeMismatch("host value");
  return *std::get<std::shared_ptr<const HostValue>>(_value);
}

const HostValue* Data::GetHostValue() const
{
  if (!_type || _type->GetKind() != DataKind::HOST_VALUE)
    return nullptr;
  return std::get<std::shared_ptr<const HostValue>>(_value).get();
}

Result<Vec4> Data::GetVector() const
{
  if (!_type || _type->GetKind() != DataKind::VECTOR)
    return TypeMismatch("vector");
  return std::get<Vec4>(_value);
}

Result<Int64> Data::GetEnum() const
{
  if (!_type || _type->GetKind() != DataKind::ENUM)
    return TypeMismatch("enumeration");
  return std::get<Int64>(_value);
}

bool Data::operator==(const Data& other) const
{
  if (_type != other._type)
    return false;
  if (_type && _type->GetKind() == DataKind::DICTIONARY)
    return *std::get<std::shared_ptr<const DataDictionary>>(_value) ==
           *std::get<std::shared_ptr<const DataDictionary>>(other._value);
  if (_type && _type->GetKind() == DataKind::HOST_VALUE)
    return *std::get<std::shared_ptr<const HostValue>>(_value) == *std::get<std::shared_ptr<const HostValue>>(other._value);
  return _value == other._value;
}

String Data::ToString() const
{
  if (!_type)
    return "<empty>";
  switch (_type->GetKind())
  {
    case DataKind::BOOL: return FormatString("@", std::get<Bool>(_value));
    case DataKind::INT32: return FormatString("@", std::get<Int32>(_value));
    case DataKind::INT64: return FormatString("@", std::get<Int64>(_value));
    case DataKind::UINT32: return FormatString("@", std::get<UInt32>(_value));
    case DataKind::UINT64: return FormatString("@", std::get<UInt64>(_value));
    case DataKind::FLOAT32: return FormatString("@", std::get<Float32>(_value));
    case DataKind::FLOAT64: return FormatString("@", std::get<Float64>(_value));
    case DataKind::ID: return FormatString("@", std::get<Id>(_value));
    case DataKind::STRING: return std::get<String>(_value);
    case DataKind::URL: return std::get<Url>(_value).GetText();
    case DataKind::POINTER:
    {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%p", std::get<void*>(_value));
      return buf;
    }
    case DataKind::VECTOR:
    {
      // Components print in the precision of the base type.
      const Vec4& c = std::get<Vec4>(_value);
      const bool single = _type->GetBaseType()->GetKind() == DataKind::FLOAT32;
      String s = "(";
      for (int i = 0; i < static_cast<int>(_type->GetCount()); ++i)
        s += (i ? "," : "") + (single ? FormatString("@", static_cast<Float32>(c[i])) : FormatString("@", c[i]));
      return s + ")";
    }
    case DataKind::ENUM: return EnumValueToString(*_type->GetEnumInfo(), std::get<Int64>(_value));
    case DataKind::DICTIONARY:
    {
      const DataDictionary& d = *std::get<std::shared_ptr<const DataDictionary>>(_value);
      String s = "{";
      for (const Id& k : d.GetKeys())
        s += (s.size() > 1 ? ", " : "") + k.GetString() + ": " + d.Get(k)->ToString();
      return s + "}";
    }
    case DataKind::HOST_VALUE:
    {
      const HostValue& v = *std::get<std::shared_ptr<const HostValue>>(_value);
      if (v.type == HOSTVALUE_TEXT)
        return String(v.bytes.begin(), v.bytes.end());
      return FormatString("<host value @, @ bytes>", v.type, static_cast<Int>(v.bytes.size()));
    }
    case DataKind::CUSTOM:
      if (const CustomTypeOperations* operations = _type->GetOperations())
        return operations->toString(_type, GetCustomValue());
      break;
    case DataKind::NONE: break;
  }
  return _type->GetId().GetString();
}

struct DataDictionary::Impl
{
  std::vector<std::pair<Id, Data>> entries;
};

DataDictionary::DataDictionary() : _impl(std::make_shared<Impl>()) {}

void DataDictionary::Detach()
{
  if (_impl.use_count() > 1)
    _impl = std::make_shared<Impl>(*_impl);
}

Result<void> DataDictionary::Set(Id key, Data value)
{
  BREVIX_CHECK_ARGUMENT(!key.IsEmpty());
  Detach();
  for (auto& e : _impl->entries)
    if (e.first == key)
    {
      e.second = std::move(value);
      return OK();
    }
  _impl->entries.emplace_back(key, std::move(value));
  return OK();
}

const Data* DataDictionary::Get(Id key) const
{
  for (const auto& e : _impl->entries)
    if (e.first == key)
      return &e.second;
  return nullptr;
}

bool DataDictionary::Erase(Id key)
{
  if (!Get(key))
    return false;
  Detach();
  auto& v = _impl->entries;
  for (auto it = v.begin(); it != v.end(); ++it)
    if (it->first == key)
    {
      v.erase(it);
      break;
    }
  return true;
}

Int DataDictionary::GetCount() const { return static_cast<Int>(_impl->entries.size()); }

std::vector<Id> DataDictionary::GetKeys() const
{
  std::vector<Id> keys;
  for (const auto& e : _impl->entries)
    keys.push_back(e.first);
  return keys;
}

bool DataDictionary::operator==(const DataDictionary& other) const
{
  if (_impl == other._impl)
    return true;
  if (GetCount() != other.GetCount())
    return false;
  for (const auto& e : _impl->entries)
  {
    const Data* o = other.Get(e.first);
    if (!o || !(*o == e.second))
      return false;
  }
  return true;
}

Registry<DataDictionary>& ModuleInfoRegistry()
{
  static auto* r = new Registry<DataDictionary>(Id("brevix.registry.moduleinfo"));
  return *r;
}

// ---------------------------------------------------------------------------------------------
// Configuration keys
// ---------------------------------------------------------------------------------------------

namespace
{
// Parses a configured text into the key's variable; false when the text is not of the key's form.
bool ApplyConfigText(const ConfigKeyInfo& key, const String& text)
{
  switch (key.type)
  {
    case ConfigType::BOOL:
      if (text == "true" || text == "1")
        *static_cast<Bool*>(key.address) = true;
      else if (text == "false" || text == "0")
        *static_cast<Bool*>(key.address) = false;
      else
        return false;
      return true;
    case ConfigType::INT:
    {
      Int64 v = 0;
      auto r = std::from_chars(text.data(), text.data() + text.size(), v);
      if (r.ec != std::errc() || r.ptr != text.data() + text.size())
        return false;
      if (key.minimum < key.maximum)
        v = std::max<Int64>(static_cast<Int64>(key.minimum), std::min<Int64>(static_cast<Int64>(key.maximum), v));
      *static_cast<Int64*>(key.address) = v;
      return true;
    }
    case ConfigType::FLOAT:
    {
      Float64 v = 0;
      auto r = std::from_chars(text.data(), text.data() + text.size(), v);
      if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v))
        return false;
      if (key.minimum < key.maximum)
        v = std::max(key.minimum, std::min(key.maximum, v));
      *static_cast<Float64*>(key.address) = v;
      return true;
    }
    case ConfigType::STRING: *static_cast<String*>(key.address) = text; return true;
  }
  return false;
}

void ApplyDefault(const ConfigKeyInfo& key)
{
  switch (key.type)
  {
    case ConfigType::BOOL: *static_cast<Bool*>(key.address) = key.defaultValue.Get<Bool>().GetValue(); break;
    case ConfigType::INT: *static_cast<Int64*>(key.address) = key.defaultValue.Get<Int64>().GetValue(); break;
    case ConfigType::FLOAT: *static_cast<Float64*>(key.address) = key.defaultValue.Get<Float64>().GetValue(); break;
    case ConfigType::STRING: *static_cast<String*>(key.address) = key.defaultValue.Get<String>().GetValue(); break;
  }
}

void RefuseConfigText(const String& name, const String& text)
{
  OutputToConsole(OUTPUT_CRITICAL, BREVIX_SOURCE_POS,
                  "Configuration value \"" + text + "\" of " + name + " is not valid; the default is kept");
}
}  // namespace

Result<void> RegisterConfigKey(const ConfigKeyInfo& info)
{
  BREVIX_CHECK_ARGUMENT(!info.name.empty() && info.address != nullptr);
  const ConfigType wanted[] = {ConfigType::BOOL, ConfigType::INT, ConfigType::FLOAT, ConfigType::STRING};
  const DataKind kinds[] = {DataKind::BOOL, DataKind::INT64, DataKind::FLOAT64, DataKind::STRING};
  bool typeOk = false;
  for (int i = 0; i < 4; ++i)
    if (info.type == wanted[i])
      typeOk = info.defaultValue.GetType() == GetDataType(kinds[i]);
  BREVIX_CHECK_ARGUMENT(typeOk);
  String refused;
  {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.configKeys.count(info.name))
      return IllegalStateError(BREVIX_SOURCE_POS, "Configuration key " + info.name + " is registered already");
    ApplyDefault(info);
    auto it = s.configValues.find(info.name);
    if (it != s.configValues.end() && !ApplyConfigText(info, it->second))
    {
      ApplyDefault(info);
      refused = it->second;
    }
    s.configKeys[info.name] = info;
  }
  if (!refused.empty())
    RefuseConfigText(info.name, refused);
  return OK();
}

void UnregisterConfigKey(const String& name)
{
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.configKeys.erase(name);
}

ConfigKeyDeclaration::ConfigKeyDeclaration(Bool* variable, const char* name, Bool defaultValue, Int32 category, const char* help)
  : _name(name)
{
  Register({name, variable, ConfigType::BOOL, Data(defaultValue), 0, 0, category, help});
}
ConfigKeyDeclaration::ConfigKeyDeclaration(Int64* variable, const char* name, Int64 defaultValue, Int64 minimum,
                                           Int64 maximum, Int32 category, const char* help)
  : _name(name)
{
  Register({name, variable, ConfigType::INT, Data(defaultValue), static_cast<Float64>(minimum),
            static_cast<Float64>(maximum), category, help});
}
ConfigKeyDeclaration::ConfigKeyDeclaration(Float64* variable, const char* name, Float64 defaultValue, Float64 minimum,
                                           Float64 maximum, Int32 category, const char* help)
  : _name(name)
{
  Register({name, variable, ConfigType::FLOAT, Data(defaultValue), minimum, maximum, category, help});
}
ConfigKeyDeclaration::ConfigKeyDeclaration(String* variable, const char* name, const char* defaultValue, Int32 category,
                                           const char* help)
  : _name(name)
{
  Register({name, variable, ConfigType::STRING, Data(String(defaultValue)), 0, 0, category, help});
}

void ConfigKeyDeclaration::Register(const ConfigKeyInfo& info)
{
  Result<void> r = RegisterConfigKey(info);
  _registered = r.IsSuccess();
  if (!_registered)
    OutputToConsole(OUTPUT_CRITICAL, BREVIX_SOURCE_POS, r.GetError().ToString());
}

ConfigKeyDeclaration::~ConfigKeyDeclaration()
{
  if (_registered)
    UnregisterConfigKey(_name);
}

// ---------------------------------------------------------------------------------------------
// Formatter
// ---------------------------------------------------------------------------------------------

namespace
{
struct FormatSpec
{
  int width = 0;
  char fill = ' ';
  int precision = -1;      // decimals; -1: shortest form
  bool atMost = false;     // ".-N": at most N decimals
};

String ShortestFloat(Float64 v)
{
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return String(buf, r.ptr);
}
String ShortestFloat(Float32 v)
{
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return String(buf, r.ptr);
}

String FixedFloat(Float64 v, int decimals, bool atMost)
{
  if (!std::isfinite(v))
    return ShortestFloat(v);
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  String s(buf, r.ptr);
  if (atMost && s.find('.') != String::npos)
  {
    while (s.back() == '0')
      s.pop_back();
    if (s.back() == '.')
      s.pop_back();
  }
  if (s == "-0")
    s = "0";
  return s;
}

String Apply(const FormatArg& arg, const FormatSpec& spec)
{
  String s;
  std::visit(
    [&](const auto& v) {
      using T = std::decay_t<decltype(v)>;
      if constexpr (std::is_same_v<T, Int64> || std::is_same_v<T, UInt64>)
        s = spec.precision > 0 && !spec.atMost ? FixedFloat(static_cast<Float64>(v), spec.precision, false) : std::to_string(v);
      else if constexpr (std::is_same_v<T, Float64> || std::is_same_v<T, Float32>)
        s = spec.precision >= 0 ? FixedFloat(static_cast<Float64>(v), spec.precision, spec.atMost) : ShortestFloat(v);
      else if constexpr (std::is_same_v<T, Bool>)
        s = v ? "true" : "false";
      else if constexpr (std::is_same_v<T, String>)
        s = v;
      else
      {
        s = "(";
        for (size_t i = 0; i < v.size(); ++i)
          s += (i ? "," : "") + (spec.precision >= 0 ? FixedFloat(v[i], spec.precision, spec.atMost) : ShortestFloat(v[i]));
        s += ")";
      }
    },
    arg);
  if (static_cast<int>(s.size()) < spec.width)
  {
    const size_t pad = static_cast<size_t>(spec.width) - s.size();
    // A fill of '0' goes after the sign, other fills before everything.
    if (spec.fill == '0' && !s.empty() && s[0] == '-')
      s = "-" + String(pad, '0') + s.substr(1);
    else
      s = String(pad, spec.fill) + s;
  }
  return s;
}

// Parses the format between "{" and "}"; false when it is malformed.
bool ParseSpec(const String& text, FormatSpec& spec)
{
  size_t i = 0;
  bool seenPrecision = false;
  while (i < text.size())
  {
    const char c = text[i];
    if (c == '\'')
    {
      if (i + 2 >= text.size() || text[i + 2] != '\'')
        return false;
      spec.fill = text[i + 1];
      i += 3;
    }
    else if (c == '.')
    {
      if (seenPrecision)
        return false;
      seenPrecision = true;
      ++i;
      if (i < text.size() && text[i] == '-')
      {
        spec.atMost = true;
        ++i;
      }
      int n = 0;
      size_t start = i;
      while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        n = n * 10 + (text[i++] - '0');
      if (i == start || n > 40)
        return false;
      spec.precision = n;
    }
    else if (std::isdigit(static_cast<unsigned char>(c)))
    {
      int n = 0;
      while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        n = n * 10 + (text[i++] - '0');
      if (n > 256)
        return false;
      spec.width = n;
    }
    else
      return false;
  }
  return true;
}
}  // namespace

String FormatStringArgs(const String& format, const std::vector<FormatArg>& args)
{
  String out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i)
  {
    if (format[i] != '@')
    {
      out += format[i];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '@')
    {
      out += '@';
      ++i;
      continue;
    }
    FormatSpec spec;
    if (i + 1 < format.size() && format[i + 1] == '{')
    {
      const size_t close = format.find('}', i + 2);
      if (close != String::npos && ParseSpec(format.substr(i + 2, close - i - 2), spec))
        i = close;
      else
        spec = FormatSpec();  // a malformed spec is printed as text after the argument
    }
    if (next < args.size())
      out += Apply(args[next], spec);
    ++next;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Console, dialogs, queries
// ---------------------------------------------------------------------------------------------

void OutputToConsole(Int32 flags, SourcePosition pos, const String& text)
{
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.console.push_back({flags, pos.file ? pos.file : "", pos.line, text});
}

bool IsMainThread();

Result<void> MessageDialog(const String& text, Int32 flags)
{
  (void)flags;
  if (!IsMainThread())
    return IllegalStateError(BREVIX_SOURCE_POS, "Message boxes are shown on the main thread only");
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.options.forbidGui)
    s.messages.push_back(text);
  return OK();
}

Result<bool> QuestionDialog(const String& text)
{
  if (!IsMainThread())
    return IllegalStateError(BREVIX_SOURCE_POS, "Questions are asked on the main thread only");
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.options.forbidGui)
    return false;
  s.questions.push_back(text);
  return s.questionAnswer;
}

Int64 GetHostInfo(Int32 item)
{
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (item == HOST_INFO_FORBID_GUI)
    return s.options.forbidGui ? 1 : 0;
  auto it = s.hostInfo.find(item);
  return it == s.hostInfo.end() ? 0 : it->second;
}

Int32 GetHostEdition()
{
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.options.edition;
}

Int32 GetHostApiVersion()
{
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.options.apiVersion;
}

void PostEvent(Int32 id, Int64 p1, Int64 p2)
{
  {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.events.push_back({id, p1, p2});
  }
  if (id == hostsim::EVENT_VIEW_REDRAW)
    detail::ScheduleViewRedraw(p1);
}

namespace
{
template <typename F>
Result<void> OnStatusBar(F&& change)
{
  if (!IsMainThread())
    return IllegalStateError(BREVIX_SOURCE_POS, "The status bar is changed on the main thread only");
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  change(s.statusBar);
  return OK();
}
}  // namespace

Result<void> StatusSetText(const String& text)
{
  return OnStatusBar([&](hostsim::StatusBarState& b) { b.text = text; });
}
Result<void> StatusSetSpin()
{
  return OnStatusBar([](hostsim::StatusBarState& b) {
    b.spinning = true;
    b.percent = -1;
  });
}
Result<void> StatusSetBar(Int32 percent)
{
  return OnStatusBar([&](hostsim::StatusBarState& b) {
    b.spinning = false;
    b.percent = std::max(0, std::min(100, percent));
  });
}
Result<void> StatusClear()
{
  return OnStatusBar([](hostsim::StatusBarState& b) { b = hostsim::StatusBarState(); });
}

// ---------------------------------------------------------------------------------------------
// String resources
// ---------------------------------------------------------------------------------------------

Result<void> InitPluginResource(const Url& folder)
{
  const String dir = folder.GetSystemPath();
  if (dir.empty())
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Resource folder \"" + folder.GetText() + "\" is no local folder");
  const String path = dir + "/strings.txt";
  std::ifstream in(path);
  if (!in)
    return Error(ErrorKind::IO, "Cannot open " + path, BREVIX_SOURCE_POS);
  std::map<Int32, String> strings;
  String line;
  Int lineNo = 0;
  while (std::getline(in, line))
  {
    ++lineNo;
    size_t i = line.find_first_not_of(" \t\r");
    if (i == String::npos || line[i] == '#')
      continue;
    auto bad = [&] { return Error(ErrorKind::IO, FormatString("@ line @: expected a number and a quoted text", path, lineNo), BREVIX_SOURCE_POS); };
    Int32 id = 0;
    auto r = std::from_chars(line.data() + i, line.data() + line.size(), id);
    if (r.ec != std::errc())
      return bad();
    i = static_cast<size_t>(r.ptr - line.data());
    i = line.find_first_not_of(" \t", i);
    if (i == String::npos || line[i] != '"')
      return bad();
    String text;
    bool closed = false;
    for (++i; i < line.size(); ++i)
    {
      if (line[i] == '\\' && i + 1 < line.size())
        text += line[++i];
      else if (line[i] == '"')
      {
        closed = true;
        ++i;
        break;
      }
      else
        text += line[i];
    }
    if (!closed || line.find_first_not_of(" \t\r", i) != String::npos)
      return bad();
    strings[id] = text;
  }
  std::set<String> descriptions;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir + "/description", ec), end; !ec && it != end; it.increment(ec))
  {
    const std::filesystem::path& file = it->path();
    if (file.extension() == ".txt" && it->is_regular_file(ec))
      descriptions.insert(file.stem().string());
  }
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (auto& e : strings)
    s.strings[e.first] = e.second;
  s.descriptionResources.insert(descriptions.begin(), descriptions.end());
  return OK();
}

bool IsDescriptionResource(const String& name)
{
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return !name.empty() && s.descriptionResources.count(name) != 0;
}

bool RegisterDescription(Int32 pluginId, const String& name)
{
  {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (name.empty() || !s.descriptionResources.count(name))
      return false;
    auto it = s.descriptions.find(pluginId);
    if (it != s.descriptions.end())
      return it->second == name;
    s.descriptions[pluginId] = name;
  }
  detail::NoteModuleRegistration([pluginId] { UnregisterDescription(pluginId); });
  return true;
}

void UnregisterDescription(Int32 pluginId)
{
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.descriptions.erase(pluginId);
}

String FindDescription(Int32 pluginId)
{
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.descriptions.find(pluginId);
  return it == s.descriptions.end() ? String() : it->second;
}

String LoadResourceString(Int32 id)
{
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.strings.find(id);
  return it == s.strings.end() ? String() : it->second;
}

}  // namespace brevix
