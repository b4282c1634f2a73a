// The draw port's execution of draw calls without graphics: the host's shading language, as far as
// full-screen programs use it, run on the CPU over the view's target.
//
// The language: statements "float name = e;", "name = e;", "name op= e;" (op one of + - * /),
// "VARYING_OUT(name) = e;" and "if (e) { ... } else { ... }"; expressions of numbers (a "u" suffix is
// allowed), names, ( ), unary -, * /, + -, comparisons, calls of vec2, vec3, vec4, uvec4, min, max,
// clamp and texture, the host's macros ATTRIBUTE, VARYING_IN, UNIFORM and TEXTURE, and swizzles
// (xyzw, rgba). Values are vectors of one to four floats.
#include "hostsim/drawport.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>

namespace brevix
{

namespace drawportshading
{

// Components from n upwards are not part of the value. A texture handle keeps n at 1 and is told
// from a number only by an index of 0 or more.
struct Value
{
  Int32 n = 1;
  std::array<Float64, 4> c{{0, 0, 0, 0}};
  Int32 texture = -1;  // a TEXTURE(name) handle: the index of the bound texture
};

Value Scalar(Float64 v)
{
  Value r;
  r.c[0] = v;
  return r;
}

struct Token
{
  enum Kind { NUMBER, NAME, SYMBOL, END } kind = END;
  String text;
  Float64 number = 0;
};

// Splits the code into tokens and closes the list with an END token, on which the interpreter
// relies to stop. "a += 1.5;" becomes the name a, the symbol +=, the number 1.5, the symbol ; and
// END.
Result<std::vector<Token>> Tokenize(const String& code)
{
  std::vector<Token> out;
  size_t i = 0;
  while (i < code.size())
  {
    const char ch = code[i];
    if (std::isspace(static_cast<unsigned char>(ch)))
    {
      ++i;
      continue;
    }
    Token t;
    // A dot starts a number only when a digit follows, so ".5" is one token while the dot in
    // "uv.x" stays a symbol for the swizzle. The casts matter because the character functions are
    // undefined for negative values.
    if (std::isdigit(static_cast<unsigned char>(ch)) || (ch == '.' && i + 1 < code.size() && std::isdigit(static_cast<unsigned char>(code[i + 1]))))
    {
      size_t end = i;
      // A sign belongs to the number only right after an e: "1e-3" is one token, "1-3" is three.
      while (end < code.size() && (std::isdigit(static_cast<unsigned char>(code[end])) || code[end] == '.' || code[end] == 'e' ||
                                   ((code[end] == '-' || code[end] == '+') && end > i && code[end - 1] == 'e')))
        ++end;
      t.kind = Token::NUMBER;
      t.text = code.substr(i, end - i);
      // stod throws on a value outside the range of a double, such as 1e999; callers expect an
      // error result instead.
      try
      {
        t.number = std::stod(t.text);
      }
      catch (const std::exception&)
      {
        return IllegalArgumentError(BREVIX_SOURCE_POS, "Bad number " + t.text);
      }
      // The suffix is skipped and kept out of the text; both kinds of literal end up as the same
      // floating-point number.
      if (end < code.size() && (code[end] == 'u' || code[end] == 'f'))
        ++end;
      i = end;
    }
    else if (std::isalpha(static_cast<unsigned char>(ch)) || ch == '_')
    {
      size_t end = i;
      while (end < code.size() && (std::isalnum(static_cast<unsigned char>(code[end])) || code[end] == '_'))
        ++end;
      t.kind = Token::NAME;
      t.text = code.substr(i, end - i);
      i = end;
    }
    else
    {
      static const char* const pairs[] = {"==", "!=", "<=", ">=", "+=", "-=", "*=", "/=", "&&", "||"};
      t.kind = Token::SYMBOL;
      t.text = String(1, ch);
      // A two-character operator replaces the single character, so "<=" does not fall apart into
      // "<" and "=". The position then advances by the length of the text taken.
      for (const char* p : pairs)
        if (code.compare(i, 2, p) == 0)
          t.text = p;
      if (String("(){};,.=+-*/<>!").find(ch) == String::npos)
        return IllegalArgumentError(BREVIX_SOURCE_POS, FormatString("Unexpected character '@' in program", t.text));
      i += t.text.size();
    }
    out.push_back(std::move(t));
  }
  out.push_back(Token{});
  return out;
}

// What one run of a program sees: attributes, varyings, parameters, textures and its variables.
struct Environment
{
  // Parameters and textures are borrowed from the draw call, which must outlive the run. A
  // texture's position in the vector is the handle stored in Value::texture.
  std::map<String, Value> attributes, varyingsIn, varyingsOut, variables;
  const std::map<String, std::vector<Float64>>* parameters = nullptr;
  std::vector<std::pair<String, const DrawPortTexture*>> textures;
};

// Runs a token list once (recursive descent; untaken branches are parsed without effect).
class Interpreter
{
public:
  // Keeps references to both arguments, so the token list and the environment must outlive the
  // interpreter. Results are read from the environment after Run.
  Interpreter(const std::vector<Token>& tokens, Environment& env) : _t(tokens), _env(env) {}

  // Stops at the first error. Assignments made before it stay in the environment.
  Result<void> Run()
  {
    _pos = 0;
    while (Peek().kind != Token::END)
    {
      Result<void> r = Statement(true);
      if (r.IsError())
        return r;
    }
    return OK();
  }

private:
  const Token& Peek() const { return _t[_pos]; }
  // Moves on only when the token matches, so callers can try one symbol after another. Names match
  // by their text as well, which is how "if" and "else" are recognised.
  bool Accept(const char* symbol)
  {
    if (Peek().kind == Token::END || Peek().text != symbol || Peek().kind == Token::NUMBER)
      return false;
    ++_pos;
    return true;
  }
  Result<void> Expect(const char* symbol)
  {
    if (Accept(symbol))
      return OK();
    return IllegalArgumentError(BREVIX_SOURCE_POS, FormatString("Program: \"@\" expected before \"@\"", symbol, Peek().text));
  }
  Result<String> Name()
  {
    if (Peek().kind != Token::NAME)
      return IllegalArgumentError(BREVIX_SOURCE_POS, FormatString("Program: a name expected before \"@\"", Peek().text));
    return _t[_pos++].text;
  }
  // NAME "(" NAME ")" of a host macro.
  Result<String> MacroArgument()
  {
    Result<void> r = Expect("(");
    if (r.IsError())
      return r.GetError();
    Result<String> name = Name();
    if (name.IsError())
      return name;
    r = Expect(")");
    if (r.IsError())
      return r.GetError();
    return name;
  }

  // Takes a braced list or one bare statement, and passes live on so that nested statements of an
  // untaken branch have no effect either.
  Result<void> Block(bool live)
  {
    if (!Accept("{"))
      return Statement(live);
    while (!Accept("}"))
    {
      if (Peek().kind == Token::END)
        return IllegalArgumentError(BREVIX_SOURCE_POS, "Program: \"}\" missing");
      Result<void> r = Statement(live);
      if (r.IsError())
        return r;
    }
    return OK();
  }

  // Parses one statement in full whether or not it is live, since the position must end behind it;
  // live decides whether a result is stored.
  Result<void> Statement(bool live)
  {
    if (Accept(";"))
      return OK();
    if (Accept("if"))
    {
      Result<void> r = Expect("(");
      if (r.IsError())
        return r;
      Result<Value> condition = Expression(live);
      if (condition.IsError())
        return condition.GetError();
      r = Expect(")");
      if (r.IsError())
        return r;
      // Only the first component of the condition counts. Taken includes live, and the else branch
      // tests live again: inside an untaken branch both sides are parsed and neither is run.
      const bool taken = live && condition.GetValue().c[0] != 0;
      r = Block(taken);
      if (r.IsError())
        return r;
      if (Accept("else"))
        return Block(live && !taken);
      return OK();
    }
    bool declaration = false;
    // The type name is consumed and not remembered. A variable gets the size of the value assigned
    // to it, so "vec3 a = 1;" stores one component.
    if (Peek().kind == Token::NAME && (Peek().text == "float" || Peek().text == "vec2" || Peek().text == "vec3" ||
                                       Peek().text == "vec4" || Peek().text == "int"))
    {
      ++_pos;
      declaration = true;
    }
    Result<String> target = Name();
    if (target.IsError())
      return target.GetError();
    std::map<String, Value>* store = &_env.variables;
    String name = target.GetValue();
    if (name == "VARYING_OUT")
    {
      Result<String> varying = MacroArgument();
      if (varying.IsError())
        return varying.GetError();
      name = varying.GetValue();
      store = &_env.varyingsOut;
    }
    String op = Peek().text;
    if (op != "=" && op != "+=" && op != "-=" && op != "*=" && op != "/=")
      return IllegalArgumentError(BREVIX_SOURCE_POS, FormatString("Program: an assignment expected before \"@\"", op));
    if (declaration && op != "=")
      return IllegalArgumentError(BREVIX_SOURCE_POS, "Program: a declaration needs \"=\"");
    ++_pos;
    Result<Value> value = Expression(live);
    if (value.IsError())
      return value.GetError();
    Result<void> r = Expect(";");
    // Everything up to the semicolon has been parsed by now; an untaken statement ends here,
    // before it can store anything.
    if (r.IsError() || !live)
      return r;
    if (op == "=")
    {
      (*store)[name] = value.GetValue();
      return OK();
    }
    // Uses find because indexing would create the variable as zero and hide that it was not set.
    // The first character of the operator, "+" of "+=", selects the arithmetic.
    auto it = store->find(name);
    if (it == store->end())
      return IllegalArgumentError(BREVIX_SOURCE_POS, "Program: " + name + " is not set");
    it->second = Binary(it->second, value.GetValue(), op.substr(0, 1));
    return OK();
  }

  // The result has the size of the larger operand. A single value applies to all components, and a
  // shorter vector repeats its last one: (1, 2) + (10, 20, 30) gives (11, 22, 32). Dividing by
  // zero follows floating-point rules and raises no error.
  static Value Binary(const Value& a, const Value& b, const String& op)
  {
    Value r;
    r.n = std::max(a.n, b.n);
    for (Int32 i = 0; i < r.n; ++i)
    {
      const Float64 x = a.c[static_cast<size_t>(a.n == 1 ? 0 : std::min(i, a.n - 1))];
      const Float64 y = b.c[static_cast<size_t>(b.n == 1 ? 0 : std::min(i, b.n - 1))];
      Float64& o = r.c[static_cast<size_t>(i)];
      if (op == "+") o = x + y;
      else if (op == "-") o = x - y;
      else if (op == "*") o = x * y;
      else if (op == "/") o = x / y;
    }
    return r;
  }

  // Lowest precedence level, with at most one comparison. It compares first components and yields
  // 1 or 0. In "a < b < c" the second "<" is left over, and the caller fails on it because it
  // expects another symbol.
  Result<Value> Expression(bool live)
  {
    Result<Value> a = Additive(live);
    if (a.IsError())
      return a;
    for (const char* op : {"==", "!=", "<=", ">=", "<", ">"})
      if (Accept(op))
      {
        Result<Value> b = Additive(live);
        if (b.IsError())
          return b;
        const Float64 x = a.GetValue().c[0], y = b.GetValue().c[0];
        const String o = op;
        const bool v = o == "==" ? x == y : o == "!=" ? x != y : o == "<=" ? x <= y : o == ">=" ? x >= y : o == "<" ? x < y : x > y;
        return Scalar(v ? 1 : 0);
      }
    return a;
  }

  // The loop folds from the left, so 8 - 3 - 2 is (8 - 3) - 2 = 3. Operands come from
  // Multiplicative, which makes * and / bind tighter.
  Result<Value> Additive(bool live)
  {
    Result<Value> a = Multiplicative(live);
    while (a.IsSuccess() && (Peek().text == "+" || Peek().text == "-") && Peek().kind == Token::SYMBOL)
    {
      const String op = _t[_pos++].text;
      Result<Value> b = Multiplicative(live);
      if (b.IsError())
        return b;
      a = Binary(a.GetValue(), b.GetValue(), op);
    }
    return a;
  }

  // Folds from the left like Additive: 8 / 4 * 2 is 4, not 1.
  Result<Value> Multiplicative(bool live)
  {
    Result<Value> a = Unary(live);
    while (a.IsSuccess() && (Peek().text == "*" || Peek().text == "/") && Peek().kind == Token::SYMBOL)
    {
      const String op = _t[_pos++].text;
      Result<Value> b = Unary(live);
      if (b.IsError())
        return b;
      a = Binary(a.GetValue(), b.GetValue(), op);
    }
    return a;
  }

  // A minus applies to the operand with its swizzle, so -a.x negates the chosen component. It is
  // computed as zero minus the value, which spreads the zero over a vector.
  Result<Value> Unary(bool live)
  {
    if (Accept("-"))
    {
      Result<Value> a = Unary(live);
      if (a.IsError())
        return a;
      return Binary(Scalar(0), a.GetValue(), "-");
    }
    Result<Value> a = Primary(live);
    // A loop, so swizzles can be chained: v.zyx.x picks the z of v. Each round replaces the value
    // with a new one of as many components as there are letters.
    while (a.IsSuccess() && Accept("."))
    {
      Result<String> swizzle = Name();
      if (swizzle.IsError())
        return swizzle.GetError();
      const String& s = swizzle.GetValue();
      if (s.empty() || s.size() > 4)
        return IllegalArgumentError(BREVIX_SOURCE_POS, "Program: bad swizzle " + s);
      Value r;
      r.n = static_cast<Int32>(s.size());
      for (size_t i = 0; i < s.size(); ++i)
      {
        // Each letter is looked up on its own, so both alphabets may be mixed in one swizzle. The
        // index must lie within the value: .z of a two-component value is refused.
        size_t k = String("xyzw").find(s[i]);
        if (k == String::npos)
          k = String("rgba").find(s[i]);
        if (k == String::npos || static_cast<Int32>(k) >= a.GetValue().n)
          return IllegalArgumentError(BREVIX_SOURCE_POS, "Program: bad swizzle " + s);
        r.c[i] = a.GetValue().c[k];
      }
      a = r;
    }
    return a;
  }

  Result<std::vector<Value>> Arguments(bool live)
  {
    std::vector<Value> args;
    Result<void> r = Expect("(");
    if (r.IsError())
      return r.GetError();
    // The empty list needs its own case because the loop below parses at least one expression.
    if (Accept(")"))
      return args;
    do
    {
      Result<Value> v = Expression(live);
      if (v.IsError())
        return v.GetError();
      args.push_back(v.GetValue());
    } while (Accept(","));
    r = Expect(")");
    if (r.IsError())
      return r.GetError();
    return args;
  }

  // In an untaken branch a missing name reads as 0, because the expression is parsed only to get
  // past it. In live code it is an error.
  Result<Value> Lookup(const std::map<String, Value>& store, const String& name, bool live) const
  {
    auto it = store.find(name);
    if (it != store.end())
      return it->second;
    if (!live)
      return Scalar(0);
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Program: " + name + " has no value");
  }

  // Reads a number, a bracketed expression, a macro, a variable or a call. A name that is not a
  // macro is a call when "(" follows and a variable otherwise.
  Result<Value> Primary(bool live)
  {
    if (Peek().kind == Token::NUMBER)
      return Scalar(_t[_pos++].number);
    if (Accept("("))
    {
      Result<Value> v = Expression(live);
      if (v.IsError())
        return v;
      Result<void> r = Expect(")");
      if (r.IsError())
        return r.GetError();
      return v;
    }
    Result<String> name = Name();
    if (name.IsError())
      return name.GetError();
    const String n = name.GetValue();
    if (n == "ATTRIBUTE" || n == "VARYING_IN" || n == "UNIFORM" || n == "TEXTURE")
    {
      Result<String> arg = MacroArgument();
      if (arg.IsError())
        return arg.GetError();
      const String& a = arg.GetValue();
      if (n == "ATTRIBUTE")
        return Lookup(_env.attributes, a, live);
      if (n == "VARYING_IN")
        return Lookup(_env.varyingsIn, a, live);
      if (n == "TEXTURE")
      {
        for (size_t i = 0; i < _env.textures.size(); ++i)
          if (_env.textures[i].first == a)
          {
            Value t;
            t.texture = static_cast<Int32>(i);
            return t;
          }
        return IllegalArgumentError(BREVIX_SOURCE_POS, "Program: no texture bound as " + a);
      }
      const std::vector<Float64>* values = nullptr;
      if (_env.parameters)
      {
        // A parameter must hold one to four numbers to fit a Value. An empty or longer one is
        // treated as if it were not given.
        auto it = _env.parameters->find(a);
        if (it != _env.parameters->end() && !it->second.empty() && it->second.size() <= 4)
          values = &it->second;
      }
      if (!values)
      {
        if (!live)
          return Scalar(0);
        return IllegalArgumentError(BREVIX_SOURCE_POS, "Program: no value for parameter " + a);
      }
      Value v;
      v.n = static_cast<Int32>(values->size());
      std::copy(values->begin(), values->end(), v.c.begin());
      return v;
    }
    // Macros were handled above, so a variable named like one can't be read through here.
    if (Peek().text != "(" || Peek().kind != Token::SYMBOL)
      return Lookup(_env.variables, n, live);
    Result<std::vector<Value>> args = Arguments(live);
    if (args.IsError())
      return args.GetError();
    const std::vector<Value>& a = args.GetValue();
    if (n == "vec2" || n == "vec3" || n == "vec4" || n == "uvec4")
    {
      const Int32 size = n == "vec2" ? 2 : n == "vec3" ? 3 : 4;
      Value r;
      r.n = size;
      // The arguments are flattened before they are counted: vec4(uv, 0, 1) with a two-component
      // uv has four values. A single value fills the vector, so vec3(2) is (2, 2, 2); otherwise
      // the count must match exactly. uvec4 keeps its values as floats without rounding.
      std::vector<Float64> flat;
      for (const Value& v : a)
        for (Int32 i = 0; i < v.n; ++i)
          flat.push_back(v.c[static_cast<size_t>(i)]);
      if (flat.size() == 1)
        flat.assign(static_cast<size_t>(size), flat[0]);
      if (flat.size() != static_cast<size_t>(size))
        return IllegalArgumentError(BREVIX_SOURCE_POS, FormatString("Program: @ takes @ values", n, size));
      std::copy(flat.begin(), flat.end(), r.c.begin());
      return r;
    }
    if ((n == "min" || n == "max") && a.size() == 2)
    {
      // Binary is called for the size of its result; the loop overwrites the sums.
      Value r = Binary(a[0], a[1], "+");
      for (Int32 i = 0; i < r.n; ++i)
      {
        const Float64 x = a[0].c[static_cast<size_t>(a[0].n == 1 ? 0 : i)], y = a[1].c[static_cast<size_t>(a[1].n == 1 ? 0 : i)];
        r.c[static_cast<size_t>(i)] = n == "min" ? std::min(x, y) : std::max(x, y);
      }
      return r;
    }
    if (n == "clamp" && a.size() == 3)
    {
      // The bounds are taken from the first components and apply to the whole vector:
      // clamp(vec2(-1, 3), 0, 1) gives (0, 1).
      Value r = a[0];
      for (Int32 i = 0; i < r.n; ++i)
        r.c[static_cast<size_t>(i)] = std::min(std::max(r.c[static_cast<size_t>(i)], a[1].c[0]), a[2].c[0]);
      return r;
    }
    if (n == "texture" && a.size() == 2)
    {
      // An untaken lookup returns four components, so a swizzle behind it, such as .a, still
      // parses.
      if (!live)
        return Value{4, {{0, 0, 0, 0}}, -1};
      if (a[0].texture < 0 || a[1].n < 2)
        return IllegalArgumentError(BREVIX_SOURCE_POS, "Program: texture needs a texture and a position");
      const DrawPortTexture* t = _env.textures[static_cast<size_t>(a[0].texture)].second;
      if (!t)
        return IllegalArgumentError(BREVIX_SOURCE_POS, "Program: a texture bound as none");
      const DrawPortTextureDescription& d = t->GetDescription();
      // Takes the nearest texel without filtering. For a width of 8, 0.5 gives column 4; 1.0 gives
      // 8, which Texel clamps to 7.
      const std::array<Float32, 4> texel = t->Texel(static_cast<Int64>(std::floor(a[1].c[0] * d.width)),
                                                    static_cast<Int64>(std::floor(a[1].c[1] * d.height)));
      Value r;
      r.n = 4;
      for (size_t i = 0; i < 4; ++i)
        r.c[i] = texel[i];
      return r;
    }
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Program: unknown function " + n);
  }

  const std::vector<Token>& _t;
  Environment& _env;
  size_t _pos = 0;
};

}  // namespace drawportshading

using drawportshading::Environment;
using drawportshading::Interpreter;
using drawportshading::Token;
using drawportshading::Tokenize;
using drawportshading::Value;

// Positions outside the texture read the nearest edge texel, and a texture without pixels reads as
// four zeros. RGBA8 bytes are scaled to 0..1, so 255 becomes 1; RGBA32F values are copied
// unchanged and may lie outside that range.
std::array<Float32, 4> DrawPortTexture::Texel(Int64 x, Int64 y) const
{
  std::array<Float32, 4> out{{0, 0, 0, 0}};
  if (_pixels.empty())
    return out;
  x = std::clamp<Int64>(x, 0, _desc.width - 1);
  y = std::clamp<Int64>(y, 0, _desc.height - 1);
  const Int64 px = DrawPortPixelBytes(_desc.format);
  const std::uint8_t* p = _pixels.data() + (y * _desc.width + x) * px;
  if (_desc.format == DrawPortPixelFormat::RGBA32F)
    std::memcpy(out.data(), p, sizeof(out));
  else
    for (size_t i = 0; i < 4; ++i)
      out[i] = static_cast<Float32>(p[i]) / 255.0f;
  return out;
}

// Sets the size and resets the target to opaque black with depth 1. Negative sizes become 0, and
// with an empty target Draw only records.
void DrawPort::BeginFrame(Int32 width, Int32 height)
{
  _targetWidth = std::max(0, width);
  _targetHeight = std::max(0, height);
  _targetColor.assign(static_cast<size_t>(_targetWidth) * static_cast<size_t>(_targetHeight) * 4, 0.0f);
  _targetDepth.assign(static_cast<size_t>(_targetWidth) * static_cast<size_t>(_targetHeight), 1.0f);
  // Every fourth float is the alpha, which the assignment above left at 0.
  for (size_t i = 3; i < _targetColor.size(); i += 4)
    _targetColor[i] = 1.0f;
}

void DrawPort::Clear()
{
  ++_clears;
  BeginFrame(_targetWidth, _targetHeight);
}

// The call is recorded before it is run, so a draw that fails is in the list too. Overlay calls,
// and draws into an empty target, stop at the record.
Result<void> DrawPort::Draw(const DrawPortDrawCall& call)
{
  _draws.push_back(call);
  if (_targetWidth == 0 || _targetHeight == 0 || call.overlay)
    return OK();
  return Execute(call);
}

// Runs the vertex code at four corners, then the fragment code for each covered pixel. Both codes
// are tokenized once up front and interpreted again per run. An error in the middle of the target
// leaves the pixels already written.
Result<void> DrawPort::Execute(const DrawPortDrawCall& call)
{
  auto found = _programs.find(call.program);
  if (found == _programs.end())
    return IllegalArgumentError(BREVIX_SOURCE_POS, "No program " + call.program);
  const DrawPortProgram& program = found->second;
  Result<std::vector<Token>> vertex = Tokenize(program.vertexCode);
  if (vertex.IsError())
    return vertex.GetError();
  Result<std::vector<Token>> fragment = Tokenize(program.fragmentCode);
  if (fragment.IsError())
    return fragment.GetError();
  Environment env;
  env.parameters = &call.parameters;
  // Textures are matched by order, not by name: the second "texture " declaration takes
  // call.textures[1]. Surplus textures are ignored, while a missing one is an error.
  size_t bound = 0;
  bool colourOutput = false;
  for (const String& declaration : program.declarations)
  {
    if (declaration.rfind("texture ", 0) == 0)
    {
      if (bound >= call.textures.size())
        return IllegalArgumentError(BREVIX_SOURCE_POS, "The draw binds no texture for " + declaration);
      env.textures.emplace_back(declaration.substr(8), call.textures[bound++]);
    }
    colourOutput = colourOutput || declaration == "output f_color";
  }
  // The quad's corners through the vertex code (without one: positions and uvs as they are).
  static const Float64 corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  std::array<std::array<Float64, 3>, 4> position{};
  std::array<std::map<String, Value>, 4> varyings;
  for (size_t k = 0; k < 4; ++k)
  {
    Value pos, uv;
    pos.n = 2;
    uv.n = 2;
    pos.c = {{corners[k][0], corners[k][1], 0, 0}};
    // Maps the corners from -1..1 to 0..1, so uv (0, 0) belongs to position (-1, -1).
    uv.c = {{(corners[k][0] + 1) / 2, (corners[k][1] + 1) / 2, 0, 0}};
    Environment v;
    v.attributes = {{"position", pos}, {"uv", uv}};
    v.parameters = &call.parameters;
    if (program.vertexCode.empty())
    {
      position[k] = {{pos.c[0], pos.c[1], 0}};
      varyings[k] = {{"uv", uv}};
      continue;
    }
    Result<void> r = Interpreter(vertex.GetValue(), v).Run();
    if (r.IsError())
      return r;
    // The position needs four components and a w other than 0, because the next step divides by
    // it.
    auto out = v.variables.find("OutPosition");
    if (out == v.variables.end() || out->second.n != 4 || out->second.c[3] == 0)
      return IllegalArgumentError(BREVIX_SOURCE_POS, "The vertex code of " + call.program + " sets no OutPosition");
    for (size_t i = 0; i < 3; ++i)
      position[k][i] = out->second.c[i] / out->second.c[3];
    varyings[k] = v.varyingsOut;
  }
  // Corners 0 and 2 alone set the covered rectangle, so the quad is taken to be parallel to the
  // axes. x0 may be greater than x1; s then runs the other way and the image is mirrored.
  const Float64 x0 = position[0][0], x1 = position[2][0], y0 = position[0][1], y1 = position[2][1];
  if (x0 == x1 || y0 == y1)
    return OK();  // a quad without area covers nothing
  const size_t w = static_cast<size_t>(_targetWidth), h = static_cast<size_t>(_targetHeight);
  for (size_t fy = 0; fy < h; ++fy)
    for (size_t fx = 0; fx < w; ++fx)
    {
      // Samples at the pixel centre: in a target 4 wide, column 0 lies at 0.5 / 4 * 2 - 1 = -0.75.
      const Float64 nx = (static_cast<Float64>(fx) + 0.5) / static_cast<Float64>(w) * 2 - 1;
      const Float64 ny = (static_cast<Float64>(fy) + 0.5) / static_cast<Float64>(h) * 2 - 1;
      const Float64 s = (nx - x0) / (x1 - x0), t = (ny - y0) / (y1 - y0);
      if (s < 0 || s > 1 || t < 0 || t > 1)
        continue;
      // Bilinear weights in the order of the corners array; they add up to 1. In the middle of the
      // quad each is 0.25.
      const Float64 weight[4] = {(1 - s) * (1 - t), s * (1 - t), s * t, (1 - s) * t};
      // The environment is reused for all pixels. Without clearing it, a pixel whose code sets no
      // f_color would take the colour of the one before.
      env.varyingsIn.clear();
      env.variables.clear();
      // Corner 0 decides which varyings exist and how many components they have. At another corner
      // that did not write the name, the value counts as 0.
      for (const auto& [name, first] : varyings[0])
      {
        Value v;
        v.n = first.n;
        for (size_t k = 0; k < 4; ++k)
        {
          auto it = varyings[k].find(name);
          if (it != varyings[k].end())
            for (size_t i = 0; i < 4; ++i)
              v.c[i] += weight[k] * it->second.c[i];
        }
        env.varyingsIn[name] = v;
      }
      Result<void> r = Interpreter(fragment.GetValue(), env).Run();
      if (r.IsError())
        return r;
      // The interpolated depth is moved from -1..1 to 0..1, the range of the depth buffer. The
      // fragment code has to run before the depth test because it may replace this value through
      // OutFragDepth.
      Float64 depth = 0;
      for (size_t k = 0; k < 4; ++k)
        depth += weight[k] * (position[k][2] + 1) / 2;
      auto written = env.variables.find("OutFragDepth");
      if (program.depthWrite && written != env.variables.end())
        depth = written->second.c[0];
      // fy counts from the bottom, where ny is near -1, while the buffers start with the top row.
      // In a target 4 high, fy 0 goes to row 3, or to row 0 when the origin setting is 1.
      const size_t row = _fragCoordOrigin == 1 ? fy : h - 1 - fy;  // target rows top first
      const size_t index = row * w + fx;
      const Float32 stored = _targetDepth[index];
      // LESS is strict, so a pixel at the stored depth is dropped. After BeginFrame the stored
      // depth is 1, which means a fragment at exactly 1 does not pass either.
      const bool pass = call.states.depthTest == DrawPortDepthTest::ALWAYS ||
                        (call.states.depthTest == DrawPortDepthTest::LESS && depth < stored);
      if (!pass)
        continue;
      if (call.states.depthWrite)
        _targetDepth[index] = static_cast<Float32>(depth);
      // Colour needs both the declared output and a value set for this pixel; otherwise the pixel
      // can still write depth. Components the value lacks become 1, so a vec3 gives an opaque
      // pixel.
      auto colour = env.variables.find("f_color");
      if (colourOutput && colour != env.variables.end())
        for (size_t i = 0; i < 4; ++i)
          _targetColor[index * 4 + i] = static_cast<Float32>(i < static_cast<size_t>(colour->second.n) ? colour->second.c[i] : 1.0);
    }
  return OK();
}

// The effects work on a copy and in list order, each on the result of the one before. The target
// stays as drawn, so repeated reads don't apply them twice.
Result<std::vector<Float32>> DrawPort::ReadColor(bool postEffects) const
{
  std::vector<Float32> out = _targetColor;
  if (postEffects)
    for (const DrawPortPostEffectRef& effect : _postEffects)
    {
      // Apply counts pixels, not floats, hence the division by four.
      Result<void> r = effect->Apply(out.data(), static_cast<Int>(out.size() / 4));
      if (r.IsError())
        return r.GetError();
    }
  return out;
}

std::vector<Float32> DrawPort::ReadDepth() const { return _targetDepth; }

}  // namespace brevix
