/*
 * Turns a line-based scene text into a new document. LoadSceneFile reads the file into memory and
 * hands it to ParseSceneFile, which walks the lines once with a small state: no open block, a
 * document block or an object block. Statements fill the open object, and "end" puts it into the
 * document, so that later blocks can name it as their parent. The helpers before the parser turn
 * single fields into typed values, and the parser stops at the first bad line, giving source name
 * and line number.
 */
#include "hostsim/scenefile.h"

#include "hostsim/render.h"

#include <cmath>
#include <fstream>
#include <sstream>

namespace brevix
{

namespace
{
Error LineError(const String& source, Int line, const String& text)
{
  return IllegalArgumentError(BREVIX_SOURCE_POS, source + ":" + std::to_string(line) + ": " + text);
}

bool ParseReal(const String& text, Float64& value)
{
  std::istringstream in(text);
  // The classic locale keeps "." as the decimal point whatever the global locale is.
  in.imbue(std::locale::classic());
  in >> value;
  // The eof test demands that the number uses up the text: "1.5" passes, while "1.5x" and "1.5 "
  // with a trailing blank do not.
  return !in.fail() && in.eof() && std::isfinite(value);
}

std::optional<Int32> ObjectKind(const String& kind)
{
  static const std::pair<const char*, Int32> kinds[] = {{"camera", TYPE_CAMERA}, {"light", TYPE_LIGHT},
                                                         {"null", TYPE_NULL},     {"sphere", TYPE_SPHERE},
                                                         {"cube", TYPE_CUBE},     {"plane", TYPE_PLANE},
                                                         {"cylinder", TYPE_CYLINDER}, {"disc", TYPE_DISC},
                                                         {"torus", TYPE_TORUS},   {"volumegrid", TYPE_VOLUME_GRID_OBJECT}};
  for (const auto& [name, type] : kinds)
    if (kind == name)
      return type;
  return std::nullopt;
}

Result<Data> ParseValue(const String& type, const String& text)
{
  if (type == "int")
  {
    try
    {
      size_t used = 0;
      const long long v = std::stoll(text, &used);
      // Parsing in the wider type lets the range test work: "2147483648" is read, exceeds
      // INT32_MAX and falls through to "bad value". Text that stoll throws on ends there too.
      if (used == text.size() && v >= INT32_MIN && v <= INT32_MAX)
        return Data(static_cast<Int32>(v));
    }
    catch (const std::exception&)
    {
    }
  }
  else if (type == "real")
  {
    Float64 v = 0;
    if (ParseReal(text, v))
      return Data(v);
  }
  else if (type == "bool")
  {
    if (text == "true" || text == "false")
      return Data(Bool(text == "true"));
  }
  else if (type == "vec")
  {
    Vec3 v{};
    std::istringstream in(text);
    String part;
    int n = 0;
    while (std::getline(in, part, ','))
    {
      // Testing n first keeps a fourth part from being written past v[2]. Too few parts, as in
      // "1,2", leave n at 2 and end as "bad value".
      if (n == 3 || !ParseReal(part, v[n]))
        return IllegalArgumentError(BREVIX_SOURCE_POS, "bad vector");
      ++n;
    }
    if (n == 3)
    {
      // The vector becomes a Data by way of a one-entry container.
      BaseContainer holder;
      holder.SetVector(0, v);
      return *holder.GetDataPointer(0);
    }
  }
  return IllegalArgumentError(BREVIX_SOURCE_POS, "bad value");
}

// The parameter id and value of a "param" line ("<id> <type> <value>").
Result<std::pair<Int32, Data>> ParseParameter(const String& text)
{
  std::istringstream parts(text);
  String idText, type, value;
  parts >> idText >> type;
  // The value is the whole remainder of the line, so a vector may be written "1, 2, 3" with blanks
  // after the commas.
  std::getline(parts >> std::ws, value);
  Int32 id = 0;
  try
  {
    size_t used = 0;
    id = std::stoi(idText, &used);
    // stoi stops quietly at the first odd character, so "12x" has to be caught by comparing
    // lengths.
    if (used != idText.size())
      return IllegalArgumentError(BREVIX_SOURCE_POS, "bad parameter id");
  }
  catch (const std::exception&)
  {
    return IllegalArgumentError(BREVIX_SOURCE_POS, "bad parameter id");
  }
  Result<Data> data = ParseValue(type, value);
  // Replaces ParseValue's general message with one that quotes type and value; the caller adds the
  // line number.
  if (!data)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "bad " + type + " value \"" + value + "\"");
  return std::make_pair(id, data.GetValue());
}

// "<x> <y> <z> <value>": an 8-aligned tile corner and its value.
bool ParseTile(const String& text, IntVector3& corner, Float32& value)
{
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  String extra;
  in >> corner.x >> corner.y >> corner.z >> value;
  // The failure test must come before the attempt to read a fifth word, because that attempt
  // itself fails on a well-formed line such as "0 8 16 0.5".
  return !in.fail() && !(in >> extra) && std::isfinite(value);
}
}  // namespace

// At most one block is open at a time: a set object means an object block, inDocument a document
// block. On an error the partly filled document is dropped.
Result<std::shared_ptr<BaseDocument>> ParseSceneFile(const String& text, const String& sourceName, Int32 filter)
{
  std::shared_ptr<BaseDocument> doc = BaseDocument::Alloc();
  std::istringstream lines(text);
  String line;
  Int number = 0;
  std::shared_ptr<BaseObject> object;
  std::shared_ptr<VolumeGrid> grid;      // the grid of a volumegrid object
  std::shared_ptr<BaseObject> parent;    // set by "parent": the object goes under it
  std::shared_ptr<BaseTag> pluginTag;    // the last "tag plugin" of the object
  bool inDocument = false;
  while (std::getline(lines, line))
  {
    // Counted before blank lines are skipped, so messages carry the line's real 1-based number.
    ++number;
    const size_t hash = line.find('#');
    // A "#" starts a comment wherever it stands, so names and values cannot contain one.
    if (hash != String::npos)
      line.erase(hash);
    std::istringstream words(line);
    String word;
    if (!(words >> word))
      continue;
    String rest;
    std::getline(words >> std::ws, rest);
    // Files are read in binary mode, so CRLF line ends leave a "\r" here. The number parsers would
    // refuse it as unread text.
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r'))
      rest.pop_back();

    if (word == "end")
    {
      if (!object && !inDocument)
        return LineError(sourceName, number, "\"end\" without an open block");
      // Without the objects bit in the filter, blocks are still parsed and checked, but the object
      // is not inserted.
      if (object && (filter & SCENEFILTER_OBJECTS))
      {
        if (parent)
        {
          if (!parent->InsertUnderLast(object))
            return LineError(sourceName, number, "cannot insert under \"" + parent->GetName() + "\"");
        }
        else
          doc->InsertObject(object);
      }
      // Clears the whole block state. A leftover grid or plug-in tag would let "tile" or
      // "tagparam" in the next block write to the previous object.
      object.reset();
      grid.reset();
      parent.reset();
      pluginTag.reset();
      inDocument = false;
      continue;
    }
    if (word == "document" || word == "object")
    {
      // Blocks do not nest; a hierarchy is built with "parent" instead.
      if (object || inDocument)
        return LineError(sourceName, number, "block opened before the previous one ended");
      if (word == "document")
      {
        inDocument = true;
        continue;
      }
      std::istringstream parts(rest);
      String kind, name;
      parts >> kind;
      // The name is the rest of the line and may hold blanks: "sphere Big Ball" gives kind
      // "sphere" and name "Big Ball".
      std::getline(parts >> std::ws, name);
      const std::optional<Int32> type = ObjectKind(kind);
      if (!type || name.empty())
        return LineError(sourceName, number, "object needs a known kind and a name");
      if (*type == TYPE_VOLUME_GRID_OBJECT)
      {
        // The grid is kept beside its object so that later "tile" lines can fill it.
        grid = std::make_shared<VolumeGrid>(name, GRIDVALUE_FLOAT);
        object = MakeVolumeGridObject(name, grid);
      }
      else
        object = AllocObject(*type);
      if (!object)
        return OutOfMemoryError(BREVIX_SOURCE_POS);
      object->SetName(name);
      // The constant is used as a bit index, hence the shift.
      if (IsMeshedPrimitive(*type))
        object->SetInfo(1 << OBJECT_INFO_GENERATOR);
      continue;
    }
    if (inDocument && word == "unitscale")
    {
      Float64 scale = 0;
      if (!ParseReal(rest, scale) || !(scale > 0))
        return LineError(sourceName, number, "unitscale needs a positive number");
      doc->SetParameter(DOCUMENT_UNIT_SCALE, Data(scale));
      continue;
    }
    // From here on the statements need an open object, so other words in a document block are
    // refused here as well.
    if (!object)
      return LineError(sourceName, number, "unknown statement \"" + word + "\"");
    if (word == "position")
    {
      std::istringstream parts(rest);
      String x, y, z, extra;
      Vec3 v{};
      parts >> x >> y >> z;
      // A missing number leaves its string empty, which ParseReal refuses; a fourth word is
      // refused through extra.
      if (parts >> extra || !ParseReal(x, v[0]) || !ParseReal(y, v[1]) || !ParseReal(z, v[2]))
        return LineError(sourceName, number, "position needs three numbers");
      // Only the offset is replaced, so position and rotation lines may come in either order.
      Matrix m = object->GetMl();
      m.off = v;
      object->SetMl(m);
    }
    else if (word == "rotatex" || word == "rotatez")
    {
      Float64 degrees = 0;
      if (!ParseReal(rest, degrees))
        return LineError(sourceName, number, word + " needs a number");
      const Float64 a = degrees * 3.14159265358979323846 / 180.0;
      Matrix m = object->GetMl();
      // The axes are overwritten, not multiplied, so the last rotate line wins. For "rotatex 90",
      // v2 becomes about (0, 0, 1) and v3 about (0, -1, 0); the offset stays.
      if (word == "rotatex")
      {
        m.v1 = Vec3{{1, 0, 0}};
        m.v2 = Vec3{{0, std::cos(a), std::sin(a)}};
        m.v3 = Vec3{{0, -std::sin(a), std::cos(a)}};
      }
      else
      {
        m.v1 = Vec3{{std::cos(a), std::sin(a), 0}};
        m.v2 = Vec3{{-std::sin(a), std::cos(a), 0}};
        m.v3 = Vec3{{0, 0, 1}};
      }
      object->SetMl(m);
    }
    else if (word == "param" || word == "tagparam")
    {
      if (word == "tagparam" && !pluginTag)
        return LineError(sourceName, number, "tagparam without a plug-in tag");
      Result<std::pair<Int32, Data>> parameter = ParseParameter(rest);
      if (!parameter)
        return LineError(sourceName, number, parameter.GetError().GetMessage());
      if (word == "param")
        object->SetParameter(parameter.GetValue().first, parameter.GetValue().second);
      else
        pluginTag->SetParameter(parameter.GetValue().first, parameter.GetValue().second);
    }
    else if (word == "tile")
    {
      IntVector3 corner{};
      Float32 value = 0;
      if (!grid || !ParseTile(rest, corner, value))
        return LineError(sourceName, number, "tile needs a volume grid, a corner and a value");
      // A corner that is not 8-aligned, or a tile beyond the grid's index range, is refused.
      Result<void> set = grid->SetTile(corner, {value});
      if (!set)
        return LineError(sourceName, number, set.GetError().GetMessage());
    }
    else if (word == "parent")
    {
      // Objects enter the document at their "end", so the search finds finished blocks only, and
      // an object cannot name itself.
      BaseObject* found = doc->SearchObject(rest);
      if (!found || rest.empty())
        return LineError(sourceName, number, "no earlier object named \"" + rest + "\"");
      parent = std::static_pointer_cast<BaseObject>(found->GetShared());
    }
    else if (word == "tag" && rest.rfind("plugin ", 0) == 0)
    {
      Int32 type = 0;
      try
      {
        size_t used = 0;
        // Skips the seven characters of "plugin ", which the branch condition has already matched.
        const String typeText = rest.substr(7);
        type = std::stoi(typeText, &used);
        if (used != typeText.size())
          return LineError(sourceName, number, "bad tag type");
      }
      catch (const std::exception&)
      {
        return LineError(sourceName, number, "bad tag type");
      }
      Result<std::shared_ptr<BaseTag>> tag = MakePluginTag(*object, type);
      if (!tag)
        return LineError(sourceName, number, "tag type " + std::to_string(type) + " is not registered");
      pluginTag = tag.GetValue();
    }
    else if (word == "tag" && rest == "texture")
    {
      // Leaves pluginTag alone, so a following "tagparam" still goes to the last plug-in tag.
      if (!object->MakeTag(TYPE_TAG_TEXTURE))
        return OutOfMemoryError(BREVIX_SOURCE_POS);
    }
    else
      return LineError(sourceName, number, "unknown statement \"" + word + "\"");
  }
  // The text ran out inside a block; the number reported is that of the last line read.
  if (object || inDocument)
    return LineError(sourceName, number, "block not ended");
  return doc;
}

Result<std::shared_ptr<BaseDocument>> LoadSceneFile(const Url& file, Int32 filter)
{
  if (file.IsEmpty())
    return IllegalArgumentError(BREVIX_SOURCE_POS, "No scene file given");
  std::ifstream in(file.GetSystemPath(), std::ios::binary);
  if (!in)
    return Error(ErrorKind::IO, "Cannot read scene file " + file.GetSystemPath(), BREVIX_SOURCE_POS);
  std::ostringstream text;
  // An empty file gives an empty string, which parses to a new document with no statements
  // applied.
  text << in.rdbuf();
  return ParseSceneFile(text.str(), file.GetName(), filter);
}

}  // namespace brevix
