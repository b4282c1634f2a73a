#include <orvell/io/meshio/obj/ObjIoFunc.h>

#include <orvell/material/MaterialSystemBase.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/PolygonMesh.h>
#include <orvell/texture/TextureSystem.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/base/PathManager.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unistd.h>

namespace Orvell
{
namespace
{
constexpr const char* kSeparators = " \t\r\n";

struct FileCloser
{
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Splits the line in place into its tokens (the list is reused from line to line).
void tokenize(char* line, std::vector<const char*>& tokens)
{
    tokens.clear();
    char* save = nullptr;
    for (char* t = strtok_r(line, kSeparators, &save); t != nullptr; t = strtok_r(nullptr, kSeparators, &save))
        tokens.push_back(t);
}

// Reads a text file line by line, each line whole whatever its length. Each line is given twice:
// as written (raw) and as a copy to tokenize in place.
class LineReader
{
public:
    explicit LineReader(FILE* file) : m_file(file) {}
    ~LineReader() { std::free(m_line); }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line, or null at the end of the file. A UTF-8 byte-order mark that editors put
    // before the first line is not part of it.
    char* next()
    {
        ssize_t length = getline(&m_line, &m_capacity, m_file);
        if (length < 0)
            return nullptr;
        if (m_number == 0 && length >= 3 && std::memcmp(m_line, "\xEF\xBB\xBF", 3) == 0)
        {
            std::memmove(m_line, m_line + 3, size_t(length - 3) + 1);
            length -= 3;
        }
        m_raw.assign(m_line, size_t(length));
        ++m_number;
        return m_line;
    }
    const std::string& raw() const { return m_raw; }
    unsigned long long number() const { return m_number; }

    // The statement's text from token k to the end of its last token, as written (blanks inside
    // a name kept). The tokens point into the line that next() gave.
    std::string restOf(const std::vector<const char*>& tokens, size_t k) const
    {
        const size_t begin = size_t(tokens[k] - m_line);
        const size_t end = size_t(tokens.back() - m_line) + std::strlen(tokens.back());
        return m_raw.substr(begin, end - begin);
    }
    // Where a token of the line that next() gave starts in the raw line.
    size_t offsetOf(const char* token) const { return size_t(token - m_line); }

private:
    FILE* m_file;
    char* m_line = nullptr;
    size_t m_capacity = 0;
    std::string m_raw;
    unsigned long long m_number = 0;
};

// A float from a whole token, as a stream extraction would read it at the token's start.
bool readFloat(const char* token, float* value)
{
    if (token == nullptr)
        return false;
    char* end = nullptr;
    const float v = std::strtof(token, &end);
    if (end == token)
        return false;
    *value = v;
    return true;
}

// Reads up to n numbers from tokens[first..]; stops at the first token that is not a number.
int readFloats(const std::vector<const char*>& tokens, size_t first, float* out, int n)
{
    int count = 0;
    for (size_t i = first; i < tokens.size() && count < n; ++i)
    {
        if (!readFloat(tokens[i], &out[count]))
            break;
        ++count;
    }
    return count;
}

std::string joinDir(const std::string& dir, const char* name)
{
    if (name[0] == '/' || dir.empty())
        return name;
    return dir + name;
}

// The names a library's texture file may go by, in the order they are tried: as written, then,
// when it holds backslashes (libraries written on Windows), with them read as separators and a
// leading ".\" dropped, so that the name is relative like any other.
std::vector<std::string> textureNames(const std::string& name)
{
    std::vector<std::string> names = {name};
    if (name.find('\\') == std::string::npos)
        return names;
    std::string slashed = name;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    while (slashed.compare(0, 2, "./") == 0)
        slashed.erase(0, 2);
    if (!slashed.empty())
        names.push_back(slashed);
    return names;
}

// The textures of one material library: those the texture system holds by name, or files loaded
// into it (looked for next to the file being read first, then through the search prefixes).
// Textures this library found are kept by the name the library gives, so that a later statement
// finds them also where the texture system cannot name them (paths longer than a node name).
class LibraryTextures
{
public:
    LibraryTextures(Scene* scene, std::string dir) : m_textures(scene->getTextureSystem()), m_dir(std::move(dir)) {}

    // A texture found by name, else the file loaded; each name it may go by is tried in turn.
    // *found tells whether a texture or file of that name was there at all (a file that does not
    // decode gives null with *found true).
    TextureBase* findOrCreate(const std::string& name, bool* found)
    {
        *found = true;
        const auto known = m_found.find(name);
        if (known != m_found.end())
            return known->second;
        for (const std::string& n : textureNames(name))
        {
            if (TextureBase* t = held(n))
                return m_found[name] = t;
            std::string file;
            if (!locate(n, &file))
                continue;
            TextureBase* t = m_textures->loadTexture(file.c_str());
            if (t != nullptr)
                m_found[name] = t;
            return t;
        }
        *found = false;
        return nullptr;
    }
    // A texture found by name (as written, or next to the file being read); none is loaded.
    // *fileThere tells whether a file of one of its names is there at least.
    TextureBase* find(const std::string& name, bool* fileThere)
    {
        const auto known = m_found.find(name);
        if (known != m_found.end())
            return known->second;
        const std::vector<std::string> names = textureNames(name);
        for (const std::string& n : names)
            if (TextureBase* t = held(n))
                return m_found[name] = t;
        std::string file;
        *fileThere = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return locate(n, &file); });
        return nullptr;
    }

private:
    // The texture the texture system holds under that name, as written or next to the file read.
    TextureBase* held(const std::string& name) const
    {
        s32 idx = m_textures->findTexture(name.c_str());
        if (idx == -1)
            idx = m_textures->findTexture(joinDir(m_dir, name.c_str()).c_str());
        return idx == -1 ? nullptr : m_textures->getTexture(idx);
    }
    // The path to load a file of that name from: next to the file being read, else the name as
    // the search prefixes find it. False when neither holds the file.
    bool locate(const std::string& name, std::string* file) const
    {
        const std::string local = joinDir(m_dir, name.c_str());
        if (local != name && access(local.c_str(), R_OK) == 0)
        {
            *file = local;
            return true;
        }
        std::string resolved;
        if (!PathManager::getInstance()->findFile(name.c_str(), &resolved))
            return false;
        *file = name;
        return true;
    }

    TextureSystemBase* m_textures;
    std::string m_dir;
    std::unordered_map<std::string, TextureBase*> m_found;
};

void setTexName(MaterialParameter& slot, const char* name)
{
    if (!slot.setTexName(name))
        Logger::getInstance()->print(LOG_ERROR, "Texture name too long (%.64s...)\n", name);
}

// Hands the working material to the material system; the system takes a reference when it
// keeps the material itself.
struct WorkingMaterial
{
    Material* m = nullptr;
    WorkingMaterial() { fresh(); }
    ~WorkingMaterial() { drop(); }
    void fresh()
    {
        m = new Material();
        m->addRef();
        m->setName(" ");
    }
    void drop()
    {
        if (m != nullptr)
        {
            Material* old = m;
            m = nullptr;
            old->release();
            old->release();
        }
    }
};

struct ObjFace
{
    Face face;
    int corners = 0;
    MaterialNode* material = nullptr;
    // A triangle after the first of a face of the file that was split.
    bool continuesPolygon = false;
};

struct MadeMesh
{
    PolygonMesh* mesh;
    // The faces of the file that the mesh holds, counted over all meshes of the file.
    s32 firstFace;
    s32 numFaces;
    // The mesh's first face for each face of the file, and the mesh's face count at the end.
    std::vector<s32> polygonStart;
    s32 vertexStart;
    std::vector<bool> usesVertex;  // by vertex index - vertexStart
    bool uses(s32 v) const
    {
        return v >= vertexStart && u64(v - vertexStart) < usesVertex.size() && usesVertex[u64(v - vertexStart)];
    }
};

struct ReadState
{
    std::vector<float4> vtx;
    std::vector<float4> n;
    std::vector<float2> uv;
    std::vector<ObjFace> faces;
    std::vector<int2> creasePairs;
    std::vector<float> creaseWeights;
    std::vector<s32> cornerIndices;
    std::vector<float> cornerWeights;
    std::vector<s32> holeIndices;
    std::string creaseMethod = "normal";
    std::string triangleRule = "catmark";
    int boundaryInterpolation = 0;
    int faceVaryingInterpolation = 5;
    std::vector<MadeMesh> meshes;
    s32 facesMade = 0;
    u64 droppedFaces = 0;
    // Faces on a position beyond float range (dropped as well).
    u64 nonFiniteFaces = 0;
};

// Resolves an OBJ index (1-based, negative relative to the end) into a list of count entries;
// -2 when it falls outside the list.
s32 resolveIndex(long value, u64 count)
{
    long long idx = (long long)value - 1;
    if (idx < 0)
        idx += (long long)count + 1;
    if (idx < 0 || (unsigned long long)idx >= count)
        return -2;
    return s32(idx);
}

bool parseIndex(const char* text, long* value)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (end == text || errno != 0 || v < INT_MIN || v > INT_MAX)
        return false;
    *value = v;
    return true;
}

// Fills one corner from a token "v", "v/t", "v//n" or "v/t/n"; false when an index is unusable.
bool parseCorner(const char* token, const ReadState& s, s32& v, s32& t, s32& nn)
{
    long value;
    t = nn = -1;
    if (!parseIndex(token, &value) || (v = resolveIndex(value, s.vtx.size())) < 0)
        return false;
    const char* doubleSlash = std::strstr(token, "//");
    if (doubleSlash != nullptr)
    {
        if (!parseIndex(doubleSlash + 2, &value) || (nn = resolveIndex(value, s.n.size())) < 0)
            return false;
        return true;
    }
    const char* slash = std::strchr(token, '/');
    if (slash == nullptr)
        return true;
    if (!parseIndex(slash + 1, &value) || (t = resolveIndex(value, s.uv.size())) < 0)
        return false;
    const char* second = std::strchr(slash + 1, '/');
    if (second != nullptr && second[1] != '\0')
    {
        if (!parseIndex(second + 1, &value) || (nn = resolveIndex(value, s.n.size())) < 0)
            return false;
    }
    return true;
}

struct Corner
{
    s32 v = -1, t = -1, n = -1;
};

// The reflex corners of a polygon being cut into ears, by cells of a grid over the box of all its
// corners (about one reflex corner per cell at the start), for the ear test: which of them lie in
// an ear.
class ReflexGrid
{
public:
    ReflexGrid(const std::vector<double>& x, const std::vector<double>& y, const std::vector<u32>& reflex)
        : m_x(x), m_y(y), m_cellOf(x.size(), -1)
    {
        m_x0 = m_x1 = x[0];
        m_y0 = m_y1 = y[0];
        for (size_t i = 1; i < x.size(); ++i)
        {
            m_x0 = std::min(m_x0, x[i]);
            m_x1 = std::max(m_x1, x[i]);
            m_y0 = std::min(m_y0, y[i]);
            m_y1 = std::max(m_y1, y[i]);
        }
        const double w = m_x1 - m_x0, h = m_y1 - m_y0;
        const double cells = double(std::max<size_t>(reflex.size(), 1));
        if (w > 0.0 && h > 0.0)
        {
            m_nx = int(std::clamp(std::sqrt(cells * w / h), 1.0, 4096.0));
            m_ny = int(std::clamp(cells / m_nx, 1.0, 4096.0));
        }
        else if (w > 0.0)
            m_nx = int(std::min(cells, 4096.0));
        else if (h > 0.0)
            m_ny = int(std::min(cells, 4096.0));
        m_sx = w > 0.0 ? m_nx / w : 0.0;
        m_sy = h > 0.0 ? m_ny / h : 0.0;
        m_cells.resize(size_t(m_nx) * size_t(m_ny));
        for (u32 v : reflex)
            insert(v);
    }

    bool holds(u32 v) const { return m_cellOf[v] >= 0; }
    void insert(u32 v)
    {
        const s64 cell = s64(cellX(m_x[v])) + s64(cellY(m_y[v])) * m_nx;
        m_cellOf[v] = cell;
        m_cells[size_t(cell)].push_back(v);
        ++m_count;
    }
    void remove(u32 v)
    {
        std::vector<u32>& cell = m_cells[size_t(m_cellOf[v])];
        *std::find(cell.begin(), cell.end(), v) = cell.back();
        cell.pop_back();
        m_cellOf[v] = -1;
        --m_count;
    }
    // Whether inside(r) holds for a corner r held in the cells that the box of a, b and c touches.
    template <typename Inside>
    bool anyNear(u32 a, u32 b, u32 c, const Inside& inside) const
    {
        if (m_count == 0)
            return false;
        const int x0 = cellX(std::min({m_x[a], m_x[b], m_x[c]})), x1 = cellX(std::max({m_x[a], m_x[b], m_x[c]}));
        const int y0 = cellY(std::min({m_y[a], m_y[b], m_y[c]})), y1 = cellY(std::max({m_y[a], m_y[b], m_y[c]}));
        for (int cy = y0; cy <= y1; ++cy)
            for (int cx = x0; cx <= x1; ++cx)
                for (u32 r : m_cells[size_t(cx) + size_t(cy) * size_t(m_nx)])
                    if (inside(r))
                        return true;
        return false;
    }

private:
    // Monotonic in the coordinate, so a corner inside a box lies in the box's cells.
    int cellX(double v) const { return std::min(int((v - m_x0) * m_sx), m_nx - 1); }
    int cellY(double v) const { return std::min(int((v - m_y0) * m_sy), m_ny - 1); }

    const std::vector<double>& m_x;
    const std::vector<double>& m_y;
    std::vector<s64> m_cellOf;  // -1 when the corner is not held
    std::vector<std::vector<u32>> m_cells;
    double m_x0, m_x1, m_y0, m_y1;
    double m_sx = 0.0, m_sy = 0.0;
    int m_nx = 1, m_ny = 1;
    u64 m_count = 0;
};

// A set of corners of a polygon by their position, with the first held at or after a position
// found in a few steps: a bit per corner, and a bit per word of those telling which are not empty.
class CornerSet
{
public:
    static constexpr u32 kNone = ~0u;

    // Holds every corner.
    explicit CornerSet(u32 count) : m_count(count), m_words((count + 63) / 64, ~u64(0)), m_summary((m_words.size() + 63) / 64, ~u64(0))
    {
        if (count % 64 != 0)
            m_words.back() = (u64(1) << (count % 64)) - 1;
        if (m_words.size() % 64 != 0)
            m_summary.back() = (u64(1) << (m_words.size() % 64)) - 1;
    }
    void insert(u32 i)
    {
        m_words[i >> 6] |= u64(1) << (i & 63);
        m_summary[i >> 12] |= u64(1) << ((i >> 6) & 63);
    }
    void erase(u32 i)
    {
        u64& word = m_words[i >> 6];
        word &= ~(u64(1) << (i & 63));
        if (word == 0)
            m_summary[i >> 12] &= ~(u64(1) << ((i >> 6) & 63));
    }
    // The first corner held at or after i, else the first held; kNone when none is.
    u32 findFrom(u32 i) const
    {
        const u32 found = firstFrom(i);
        return found != kNone ? found : firstFrom(0);
    }

private:
    u32 firstFrom(u32 i) const
    {
        if (i >= m_count)
            return kNone;
        const size_t w = i >> 6;
        const u64 bits = m_words[w] & (~u64(0) << (i & 63));
        if (bits != 0)
            return u32(w * 64 + size_t(__builtin_ctzll(bits)));
        // The next word that is not empty.
        const size_t after = w + 1;
        size_t s = after >> 6;
        u64 words = s < m_summary.size() ? m_summary[s] & (~u64(0) << (after & 63)) : 0;
        while (words == 0)
        {
            if (++s >= m_summary.size())
                return kNone;
            words = m_summary[s];
        }
        const size_t word = s * 64 + size_t(__builtin_ctzll(words));
        return u32(word * 64 + size_t(__builtin_ctzll(m_words[word])));
    }

    u32 m_count;
    std::vector<u64> m_words;
    std::vector<u64> m_summary;
};

// Splits a polygon of more than four corners into triangles over its own corners, each wound as
// the polygon: ear clipping on the polygon projected along its Newell normal onto the plane of
// the normal's largest component. A polygon without area, or an outline crossing itself so that
// no ear is left, is split as a fan of what remains. Triangles are given as positions in the
// corner list.
std::vector<std::array<u32, 3>> triangulatePolygon(const std::vector<float4>& vtx, const std::vector<Corner>& corners)
{
    const u32 count = u32(corners.size());
    std::vector<std::array<u32, 3>> out;
    out.reserve(count - 2);
    double normal[3] = {0.0, 0.0, 0.0};
    for (u32 i = 0; i < count; ++i)
    {
        const float4& p = vtx[u64(corners[i].v)];
        const float4& q = vtx[u64(corners[(i + 1) % count].v)];
        normal[0] += (double(p.y) - q.y) * (double(p.z) + q.z);
        normal[1] += (double(p.z) - q.z) * (double(p.x) + q.x);
        normal[2] += (double(p.x) - q.x) * (double(p.y) + q.y);
    }
    int axis = 2;
    if (std::fabs(normal[0]) > std::fabs(normal[axis]))
        axis = 0;
    if (std::fabs(normal[1]) > std::fabs(normal[axis]))
        axis = 1;
    // The two other axes in cyclic order see the polygon wound as its normal's sign says.
    const double winding = normal[axis] < 0.0 ? -1.0 : 1.0;
    std::vector<double> x(count), y(count);
    for (u32 i = 0; i < count; ++i)
    {
        const float4& p = vtx[u64(corners[i].v)];
        const float c[3] = {p.x, p.y, p.z};
        x[i] = c[(axis + 1) % 3];
        y[i] = c[(axis + 2) % 3];
    }
    auto cross = [&](u32 a, u32 b, u32 c) {
        return winding * ((x[b] - x[a]) * (y[c] - y[a]) - (y[b] - y[a]) * (x[c] - x[a]));
    };
    auto samePoint = [&](u32 a, u32 b) { return x[a] == x[b] && y[a] == y[b]; };

    std::vector<u32> prev(count), next(count);
    for (u32 i = 0; i < count; ++i)
    {
        prev[i] = (i + count - 1) % count;
        next[i] = (i + 1) % count;
    }
    u32 remaining = count;
    u32 at = 0;
    if (normal[axis] != 0.0)
    {
        // Corners that are not strictly convex; only they can lie inside an ear. They are kept in a
        // grid over the polygon's box, so that an ear test looks only at those near the ear.
        auto isReflex = [&](u32 v) { return cross(prev[v], v, next[v]) <= 0.0; };
        std::vector<u32> reflex;
        for (u32 i = 0; i < count; ++i)
            if (isReflex(i))
                reflex.push_back(i);
        ReflexGrid grid(x, y, reflex);
        auto isEar = [&](u32 b) {
            const u32 a = prev[b], c = next[b];
            if (cross(a, b, c) <= 0.0)
                return false;
            return !grid.anyNear(a, b, c, [&](u32 r) {
                if (r == a || r == b || r == c || samePoint(r, a) || samePoint(r, b) || samePoint(r, c))
                    return false;
                return cross(a, b, r) >= 0.0 && cross(b, c, r) >= 0.0 && cross(c, a, r) >= 0.0;
            });
        };
        // The corners that may be ears. A corner found not to be one is tested again only once a
        // neighbour is clipped (clipping an ear changes only whether its two neighbours are
        // ears), so the walk along the outline skips it. When none is left, every remaining corner
        // is tested once more (an outline crossing itself can free an ear elsewhere); still none:
        // the fan below.
        CornerSet candidates(count);
        bool retested = false;
        while (remaining > 3)
        {
            const u32 ear = candidates.findFrom(at);
            if (ear == CornerSet::kNone)
            {
                if (retested)
                    break;
                for (u32 k = 0, v = at; k < remaining; ++k, v = next[v])
                    candidates.insert(v);
                retested = true;
                continue;
            }
            candidates.erase(ear);
            if (!isEar(ear))
            {
                at = ear;
                continue;
            }
            const u32 a = prev[ear], c = next[ear];
            out.push_back({a, ear, c});
            next[a] = c;
            prev[c] = a;
            --remaining;
            // Only the ear's two neighbours change their angle.
            for (u32 v : {a, c})
            {
                const bool reflex = isReflex(v);
                if (reflex != grid.holds(v))
                    reflex ? grid.insert(v) : grid.remove(v);
                candidates.insert(v);
            }
            retested = false;
            // Going on past the next corner, rather than at a neighbour of the ear, clips every
            // second corner in a round: no fan of long thin triangles around one corner.
            at = next[c];
        }
    }
    // What remains: the last triangle, or a fan of the corners no ear could be clipped from.
    for (u32 v = next[at]; next[v] != at; v = next[v])
        out.push_back({at, v, next[v]});
    return out;
}

// Makes a mesh of the pending faces (null when there are none or the mesh refuses the data).
// Each mesh gets its own copy of the positions it uses, so fitting one mesh never moves another.
PolygonMesh* createMesh(ReadState& s, float size)
{
    if (s.faces.empty())
        return nullptr;

    s32 vMin = INT_MAX, vMax = -1, nMin = INT_MAX, nMax = -1, tMin = INT_MAX, tMax = -1;
    u64 withNormal = 0, withUv = 0, corners = 0;
    for (const ObjFace& f : s.faces)
        for (int c = 0; c < f.corners; ++c)
        {
            ++corners;
            vMin = std::min(vMin, f.face.m_v[c]);
            vMax = std::max(vMax, f.face.m_v[c]);
            if (f.face.m_n[c] >= 0)
            {
                ++withNormal;
                nMin = std::min(nMin, f.face.m_n[c]);
                nMax = std::max(nMax, f.face.m_n[c]);
            }
            if (f.face.m_t[c] >= 0)
            {
                ++withUv;
                tMin = std::min(tMin, f.face.m_t[c]);
                tMax = std::max(tMax, f.face.m_t[c]);
            }
        }
    // Normals only when every corner names one (the mesh makes its own otherwise); corners
    // without a texture coordinate share one extra (0, 0) entry.
    const bool useNormals = withNormal == corners;
    const bool useUvs = withUv != 0;

    std::vector<float3> positions;
    for (s32 i = vMin; i <= vMax; ++i)
        positions.push_back(make_float3(s.vtx[u64(i)].x, s.vtx[u64(i)].y, s.vtx[u64(i)].z));
    // Positions beyond float range belong to no face (theirs were dropped): they move to a corner
    // of the others' box, where they change neither the box nor the fitting.
    float3 lo = positions[0], hi = positions[0];
    for (const float3& p : positions)
    {
        if (!isFinitePosition(make_float4(p.x, p.y, p.z, 0.f)))
            continue;
        lo = make_float3(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = make_float3(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    for (float3& p : positions)
        if (!isFinitePosition(make_float4(p.x, p.y, p.z, 0.f)))
            p = lo;
    if (size > 0.f)
    {
        const float ext[3] = {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
        int axis = 0;
        for (int a = 1; a < 3; ++a)
            if (ext[a] > ext[axis])
                axis = a;
        // A mesh without extent is only centred.
        const float factor = ext[axis] > 0.f ? size / ext[axis] : 1.f;
        const float3 centre = make_float3((lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f);
        for (float3& p : positions)
            p = make_float3((p.x - centre.x) * factor, (p.y - centre.y) * factor, (p.z - centre.z) * factor);
    }
    std::vector<float3> normals;
    if (useNormals)
        for (s32 i = nMin; i <= nMax; ++i)
            normals.push_back(make_float3(s.n[u64(i)].x, s.n[u64(i)].y, s.n[u64(i)].z));
    std::vector<float2> uvs;
    if (useUvs)
    {
        for (s32 i = tMin; i <= tMax; ++i)
            uvs.push_back(s.uv[u64(i)]);
        if (withUv != corners)
            uvs.push_back(make_float2(0.f, 0.f));
    }

    std::vector<s32> vIdx, nIdx, tIdx, sizes;
    for (const ObjFace& f : s.faces)
    {
        sizes.push_back(f.corners);
        for (int c = 0; c < f.corners; ++c)
        {
            vIdx.push_back(f.face.m_v[c] - vMin);
            if (useNormals)
                nIdx.push_back(f.face.m_n[c] - nMin);
            if (useUvs)
                tIdx.push_back(f.face.m_t[c] >= 0 ? f.face.m_t[c] - tMin : s32(uvs.size() - 1));
        }
    }

    PolygonMesh::Geometry g;
    g.positions = positions.data();
    g.numPositions = positions.size();
    g.positionIndices = vIdx.data();
    if (useNormals)
    {
        g.normals = normals.data();
        g.numNormals = normals.size();
        g.normalIndices = nIdx.data();
    }
    if (useUvs)
    {
        g.uvs[0] = uvs.data();
        g.numUvs[0] = uvs.size();
        g.uvIndices[0] = tIdx.data();
    }
    g.faceSizes = sizes.data();
    g.numFaces = sizes.size();

    // The creation reference is the reader's until the scene takes the mesh.
    PolygonMesh* mesh = new PolygonMesh();
    try
    {
        mesh->setGeometry(g);
        if (s.faces[0].material != nullptr)
            mesh->setMaterial(s.faces[0].material);
    }
    catch (const Exception&)
    {
        mesh->release();
        return nullptr;
    }

    MadeMesh made;
    made.mesh = mesh;
    made.firstFace = s.facesMade;
    for (size_t i = 0; i < s.faces.size(); ++i)
        if (!s.faces[i].continuesPolygon)
            made.polygonStart.push_back(s32(i));
    made.numFaces = s32(made.polygonStart.size());
    made.polygonStart.push_back(s32(s.faces.size()));
    made.vertexStart = vMin;
    made.usesVertex.assign(u64(vMax - vMin + 1), false);
    for (const ObjFace& f : s.faces)
        for (int c = 0; c < f.corners; ++c)
            made.usesVertex[u64(f.face.m_v[c] - vMin)] = true;
    s.facesMade += made.numFaces;
    s.meshes.push_back(std::move(made));
    return mesh;
}

// Makes a mesh of the pending faces, names it and gives it to the scene.
void flushMesh(ReadState& s, Scene* scene, const std::string& name, float size)
{
    PolygonMesh* mesh = nullptr;
    try
    {
        mesh = createMesh(s, size);
    }
    catch (...)
    {
        s.faces.clear();
        throw;
    }
    s.faces.clear();
    if (mesh == nullptr)
        return;
    mesh->setName(name.c_str());
    scene->attach(mesh);
    // The scene holds the mesh now; give back the creation reference.
    mesh->release();
}

// Reads the tag's values after the tag name; the line must match the format and give exactly
// the number of values wanted.
void readTag(ReadState& s, const char* tag, const char* args)
{
    // Arguments end at a tab or the line end.
    std::string rest(args);
    const size_t stop = rest.find_first_of("\t\r\n");
    if (stop != std::string::npos)
        rest.resize(stop);
    const char* a = rest.c_str();
    char word[1024];
    if (std::strcmp(tag, "crease") == 0)
    {
        int f0, f1;
        float w;
        if (std::sscanf(a, "2/1/0 %d %d %f", &f0, &f1, &w) == 3)
        {
            OV_ASSERT(f0 >= 0, 4);
            OV_ASSERT(f1 >= 0, 4);
            OV_ASSERT(w >= 0.f, 4);
            s.creasePairs.push_back(make_int2(f0, f1));
            s.creaseWeights.push_back(w);
        }
    }
    else if (std::strcmp(tag, "corner") == 0)
    {
        int v;
        float w;
        if (std::sscanf(a, "1/1/0 %d %f", &v, &w) == 2)
        {
            OV_ASSERT(v >= 0, 4);
            OV_ASSERT(w >= 0.f, 4);
            s.cornerIndices.push_back(v);
            s.cornerWeights.push_back(w);
        }
    }
    else if (std::strcmp(tag, "hole") == 0)
    {
        int v;
        float w;
        if (std::sscanf(a, "1/0/0 %d %f", &v, &w) == 1)
        {
            OV_ASSERT(v >= 0, 4);
            s.holeIndices.push_back(v);
        }
    }
    else if (std::strcmp(tag, "creasemethod") == 0)
    {
        if (std::sscanf(a, "0/0/1 %1023s", word) == 1 &&
            (std::strcmp(word, "chaikin") == 0 || std::strcmp(word, "normal") == 0))
            s.creaseMethod = word;
    }
    else if (std::strcmp(tag, "interpolateboundary") == 0)
    {
        int v;
        if (std::sscanf(a, "1/0/0 %d", &v) == 1 && v >= 0 && v <= 2)
            s.boundaryInterpolation = v;
    }
    else if (std::strcmp(tag, "facevaryinginterpolateboundary") == 0)
    {
        int v;
        if (std::sscanf(a, "1/0/0 %d", &v) == 1 && v >= 0 && v <= 5)
            s.faceVaryingInterpolation = v;
    }
    else if (std::strcmp(tag, "smoothtriangles") == 0)
    {
        if (std::sscanf(a, "0/0/1 %1023s", word) == 1 &&
            (std::strcmp(word, "catmark") == 0 || std::strcmp(word, "smooth") == 0))
            s.triangleRule = word;
    }
}

// Gives every mesh the file's subdivision settings and the tags on its own vertices and faces,
// rebased to the mesh's lists. Tags that fit no mesh are dropped.
void distributeTags(ReadState& s, const char* path)
{
    OV_ASSERT(s.boundaryInterpolation >= 0 && s.boundaryInterpolation <= 2, 4);
    u64 placed = 0;
    const u64 total = s.creasePairs.size() + s.cornerIndices.size() + s.holeIndices.size();
    std::vector<bool> used(total, false);
    for (MadeMesh& m : s.meshes)
    {
        PolygonMesh* mesh = m.mesh;
        for (u64 i = 0; i < s.creasePairs.size(); ++i)
        {
            const int2 e = s.creasePairs[i];
            if (m.uses(e.x) && m.uses(e.y))
            {
                mesh->getCreaseEdges().pushBack(make_int2(e.x - m.vertexStart, e.y - m.vertexStart));
                mesh->getCreaseWeights().pushBack(s.creaseWeights[i]);
                used[i] = true;
            }
        }
        const u64 cornerBase = s.creasePairs.size();
        for (u64 i = 0; i < s.cornerIndices.size(); ++i)
            if (m.uses(s.cornerIndices[i]))
            {
                mesh->getCornerVertexArray().pushBack(s.cornerIndices[i] - m.vertexStart);
                mesh->getCornerWeightArray().pushBack(s.cornerWeights[i]);
                used[cornerBase + i] = true;
            }
        const u64 holeBase = cornerBase + s.cornerIndices.size();
        for (u64 i = 0; i < s.holeIndices.size(); ++i)
        {
            const s32 h = s.holeIndices[i];
            if (h >= m.firstFace && h < m.firstFace + m.numFaces)
            {
                // A face of the file that was split leaves a hole of all its triangles.
                const u64 polygon = u64(h - m.firstFace);
                for (s32 face = m.polygonStart[polygon]; face < m.polygonStart[polygon + 1]; ++face)
                    mesh->getHoles().pushBack(face);
                used[holeBase + i] = true;
            }
        }
        mesh->setCreaseMethod(s.creaseMethod);
        mesh->setTriangleSubdivisionRule(s.triangleRule);
        mesh->setFaceVaryingInterpolation(s.faceVaryingInterpolation);
        mesh->setBoundaryInterpolation(s.boundaryInterpolation);
        mesh->invalidateRenderMesh();
    }
    for (bool u : used)
        placed += u ? 1 : 0;
    if (placed != total)
        Logger::getInstance()->print(LOG_IO, "Obj: %llu subdivision tags name no vertex or face of a mesh (%s)\n",
                                     (unsigned long long)(total - placed), path);
}
}  // namespace

bool ObjIoFunc::readNumber(const char* token, float* value)
{
    if (token == nullptr)
        return false;
    const char* p = token + (token[0] == '-' || token[0] == '+' ? 1 : 0);
    const bool digit = p[0] >= '0' && p[0] <= '9';
    if (!digit && !(p[0] == '.' && p[1] >= '0' && p[1] <= '9'))
        return false;
    char* end = nullptr;
    const float v = std::strtof(token, &end);
    if (end == token || *end != '\0')
        return false;
    if (value != nullptr)
        *value = v;
    return true;
}

bool ObjIoFunc::getDirectory(const char* path, char* dir, size_t capacity)
{
    const char* slash = std::strrchr(path, '/');
    const size_t len = slash != nullptr ? size_t(slash - path + 1) : 0;
    if (len + 1 > capacity)
    {
        if (capacity > 0)
            dir[0] = '\0';
        return false;
    }
    std::memcpy(dir, path, len);
    dir[len] = '\0';
    return true;
}

namespace
{
// The texture-map options and their arguments: up to `most` numbers of which at least `least`,
// or one word (on / off, or a channel letter). Scale and offset become texture-coordinate
// modifiers; the others are read and not kept.
struct MapOption
{
    enum Argument
    {
        NUMBERS,
        ON_OFF,
        CHANNEL,
    };
    const char* name;
    Argument argument;
    int least;
    int most;
    s32 modifier;
};
constexpr MapOption kMapOptions[] = {
    {"-s", MapOption::NUMBERS, 1, 3, MaterialParameter::MODIFIER_SCALE},
    {"-o", MapOption::NUMBERS, 1, 3, MaterialParameter::MODIFIER_OFFSET},
    {"-t", MapOption::NUMBERS, 1, 3, MaterialParameter::MODIFIER_NONE},
    {"-mm", MapOption::NUMBERS, 2, 2, MaterialParameter::MODIFIER_NONE},
    {"-bm", MapOption::NUMBERS, 1, 1, MaterialParameter::MODIFIER_NONE},
    {"-boost", MapOption::NUMBERS, 1, 1, MaterialParameter::MODIFIER_NONE},
    {"-texres", MapOption::NUMBERS, 1, 1, MaterialParameter::MODIFIER_NONE},
    {"-clamp", MapOption::ON_OFF, 1, 1, MaterialParameter::MODIFIER_NONE},
    {"-blendu", MapOption::ON_OFF, 1, 1, MaterialParameter::MODIFIER_NONE},
    {"-blendv", MapOption::ON_OFF, 1, 1, MaterialParameter::MODIFIER_NONE},
    {"-cc", MapOption::ON_OFF, 1, 1, MaterialParameter::MODIFIER_NONE},
    {"-imfchan", MapOption::CHANNEL, 1, 1, MaterialParameter::MODIFIER_NONE},
};

bool isWord(const char* token, std::initializer_list<const char*> words)
{
    for (const char* w : words)
        if (std::strcmp(token, w) == 0)
            return true;
    return false;
}
}  // namespace

bool ObjIoFunc::parseMapOptions(const std::vector<const char*>& tokens, size_t& pos,
                                std::vector<MaterialParameter::Modifier>& modifiers, std::string* error)
{
    while (pos < tokens.size() && isOption(tokens[pos]))
    {
        const char* token = tokens[pos++];
        const MapOption* option = nullptr;
        for (const MapOption& o : kMapOptions)
            if (std::strcmp(o.name, token) == 0)
                option = &o;
        if (option == nullptr)
        {
            *error = std::string("unknown option ") + token;
            return false;
        }
        if (option->argument == MapOption::NUMBERS)
        {
            float values[3] = {0.f, 0.f, 0.f};
            int count = 0;
            while (count < option->most && pos < tokens.size() && readNumber(tokens[pos], &values[count]))
            {
                ++count;
                ++pos;
            }
            if (count < option->least)
            {
                *error = std::string("option ") + token + " without its " +
                         (option->least == 1 ? "number" : std::to_string(option->least) + " numbers");
                return false;
            }
            if (option->modifier != MaterialParameter::MODIFIER_NONE)
            {
                MaterialParameter::Modifier m;
                m.m_kind = option->modifier;
                m.m_value = make_float4(values[0], values[1], values[2], 0.f);
                modifiers.push_back(m);
            }
            continue;
        }
        const bool valid = pos < tokens.size() && (option->argument == MapOption::ON_OFF
                                                       ? isWord(tokens[pos], {"on", "off"})
                                                       : isWord(tokens[pos], {"r", "g", "b", "m", "l", "z"}));
        if (!valid)
        {
            *error = std::string("option ") + token +
                     (option->argument == MapOption::ON_OFF ? " without on or off" : " without a channel letter");
            return false;
        }
        ++pos;
    }
    if (pos >= tokens.size())
    {
        *error = "no file name";
        return false;
    }
    return true;
}

void ObjIoFunc::readMtl(const char* path, Api* /*api*/, Scene* scene, const char* textureDir)
{
    if (scene == nullptr || path == nullptr)
        return;
    MaterialSystemBase* materials = scene->getMaterialSystem();
    if (materials == nullptr || scene->getTextureSystem() == nullptr)
        return;
    FilePtr file(std::fopen(path, "r"));
    if (!file)
    {
        Logger::getInstance()->print(LOG_IO, "%s file not found\n", path);
        return;
    }
    LibraryTextures textures(scene, textureDir != nullptr ? textureDir : "");
    WorkingMaterial work;
    LineReader lines(file.get());
    std::vector<const char*> t;
    std::vector<MaterialParameter::Modifier> modifiers;
    std::string error;
    while (char* line = lines.next())
    {
        tokenize(line, t);
        if (t.empty())
            continue;
        const char* key = t[0];
        const char* operand = t.size() > 1 ? t[1] : nullptr;
        Material* m = work.m;
        float f[3] = {0.f, 0.f, 0.f};
        if (std::strcmp(key, "newmtl") == 0)
        {
            if (operand == nullptr)
                continue;
            if (m->getName()[0] != ' ')
            {
                materials->createSystemMaterials(m, scene->getTextureSystem());
                work.drop();
                work.fresh();
            }
            // The name is the rest of the statement: exporters write names with blanks.
            work.m->setName(lines.restOf(t, 1).c_str());
        }
        else if (std::strcmp(key, "map_Ka") == 0 || std::strcmp(key, "map_Kd") == 0 ||
                 std::strcmp(key, "map_Ks") == 0 || std::strcmp(key, "map_Bump") == 0 ||
                 std::strcmp(key, "bump") == 0 || std::strcmp(key, "map_d") == 0)
        {
            // Options with their arguments, then the file name: the rest of the statement.
            modifiers.clear();
            size_t pos = 1;
            if (!parseMapOptions(t, pos, modifiers, &error))
            {
                Logger::getInstance()->print(LOG_ERROR, "Mtl: %s statement skipped, %s (%s, line %llu)\n", key,
                                             error.c_str(), path, lines.number());
                continue;
            }
            const std::string name = lines.restOf(t, pos);
            bool found = true;
            if (std::strcmp(key, "map_Ka") == 0)
                m->m_ka.setTexture(textures.findOrCreate(name, &found));
            else if (std::strcmp(key, "map_Kd") == 0 || std::strcmp(key, "map_Ks") == 0)
            {
                MaterialParameter& slot = key[5] == 'd' ? m->m_kd : m->m_ks;
                for (const MaterialParameter::Modifier& modifier : modifiers)
                    slot.addModifier(modifier);
                TextureBase* texture = textures.findOrCreate(name, &found);
                slot.setTexture(texture);
                if (texture == nullptr)
                    setTexName(slot, name.c_str());
            }
            else if (std::strcmp(key, "map_d") == 0)
            {
                TextureBase* texture = textures.find(name, &found);
                if (texture != nullptr)
                    m->m_mapD.setTexture(texture);
                else
                    setTexName(m->m_mapD, name.c_str());
            }
            else
                m->m_bump.setTexture(textures.find(name, &found));
            if (!found)
                Logger::getInstance()->print(LOG_ERROR, "Mtl: %s texture file \"%s\" not found (%s, line %llu)\n", key,
                                             name.c_str(), path, lines.number());
        }
        else if (std::strcmp(key, "Kd") == 0 || std::strcmp(key, "Ks") == 0 || std::strcmp(key, "Ke") == 0)
        {
            readFloats(t, 1, f, 3);
            MaterialParameter& slot = key[1] == 'd' ? m->m_kd : key[1] == 's' ? m->m_ks : m->m_ke;
            slot.setValue(make_float4(f[0], f[1], f[2], 1.f));
        }
        else if (std::strcmp(key, "d") == 0 || std::strcmp(key, "Ns") == 0)
        {
            if (readFloats(t, 1, f, 1) != 1)
                continue;
            MaterialParameter& slot = key[0] == 'd' ? m->m_mapD : m->m_ns;
            slot.setValue(make_float4(f[0], f[0], f[0], f[0]));
            // The dissolve is also the weight the material systems make the material opaque by.
            if (key[0] == 'd')
                m->m_d = f[0];
        }
        // Ka, Ni, SigmaS, SigmaA, VolEmission, VolG, illum and comments carry nothing kept.
    }
    materials->createSystemMaterials(work.m, scene->getTextureSystem());
}

int ObjIoFunc::read(const char* path, Api* api, Scene* scene, float size, int /*flags*/)
{
    if (path == nullptr || std::strstr(path, ".obj") == nullptr)
        return 1;
    if (scene == nullptr)
        return 1;
    char dirBuffer[4096];
    getDirectory(path, dirBuffer, sizeof(dirBuffer));
    const std::string dir = dirBuffer;

    FilePtr file(std::fopen(path, "r"));
    if (!file)
    {
        Logger::getInstance()->print(LOG_ERROR, "Obj Not Found (%s)\n", path);
        return 3;
    }
    ReadState s;
    if (std::fseek(file.get(), 0, SEEK_END) == 0)
    {
        const long bytes = std::ftell(file.get());
        std::fseek(file.get(), 0, SEEK_SET);
        if (bytes > 0)
        {
            const u64 n = u64(bytes) / 128 / 4;
            s.vtx.reserve(n);
            s.n.reserve(n);
            s.uv.reserve(n);
            s.faces.reserve(n);
        }
    }
    Logger::getInstance()->print(LOG_IO, "Obj Loaded (%s)\n", path);

    std::string currentName;
    MaterialNode* currentMat = nullptr;
    LineReader lines(file.get());
    std::vector<const char*> t;
    std::vector<Corner> corners;
    while (char* line = lines.next())
    {
        tokenize(line, t);
        if (t.empty())
            continue;
        const char* key = t[0];
        const char* operand = t.size() > 1 ? t[1] : nullptr;
        if (std::strcmp(key, "mtllib") == 0)
        {
            // One library named with blanks (exporters name it after the OBJ file) when a file of
            // the whole name is there, else every library the statement names.
            const std::string whole = t.size() > 2 ? joinDir(dir, lines.restOf(t, 1).c_str()) : std::string();
            if (!whole.empty() && access(whole.c_str(), R_OK) == 0)
                readMtl(whole.c_str(), api, scene, dir.c_str());
            else
                for (size_t i = 1; i < t.size(); ++i)
                    readMtl(joinDir(dir, t[i]).c_str(), api, scene, dir.c_str());
        }
        else if (std::strcmp(key, "usemtl") == 0)
        {
            if (!s.faces.empty())
                flushMesh(s, scene, currentName, size);
            MaterialSystemBase* materials = scene->getMaterialSystem();
            // The name is the rest of the statement, as the library's newmtl gives it.
            currentMat = materials != nullptr && operand != nullptr ? materials->findMaterial(lines.restOf(t, 1).c_str())
                                                                    : nullptr;
        }
        else if (std::strcmp(key, "v") == 0 || std::strcmp(key, "vn") == 0)
        {
            float f[3] = {0.f, 0.f, 0.f};
            if (t.size() < 3)
                continue;
            for (int i = 0; i < 3 && size_t(i + 1) < t.size(); ++i)
                f[i] = float(std::atof(t[size_t(i + 1)]));
            (key[1] == 'n' ? s.n : s.vtx).push_back(make_float4(f[0], f[1], f[2], 0.f));
        }
        else if (std::strcmp(key, "vt") == 0)
        {
            if (t.size() < 3)
                continue;
            s.uv.push_back(make_float2(float(std::atof(t[1])), float(std::atof(t[2]))));
        }
        else if (std::strcmp(key, "t") == 0)
        {
            if (operand == nullptr)
                continue;
            // Arguments start one character after the tag name, in the line as written.
            const size_t at = lines.offsetOf(operand) + std::strlen(operand) + 1;
            readTag(s, operand, at < lines.raw().size() ? lines.raw().c_str() + at : "");
        }
        else if (std::strcmp(key, "f") == 0)
        {
            corners.clear();
            bool valid = true;
            bool finite = true;
            for (size_t i = 1; i < t.size(); ++i)
            {
                Corner c;
                if (!parseCorner(t[i], s, c.v, c.t, c.n))
                    valid = false;
                else if (!isFinitePosition(s.vtx[u64(c.v)]))
                    finite = false;
                corners.push_back(c);
            }
            if (!valid || corners.size() < 3)
            {
                ++s.droppedFaces;
                continue;
            }
            if (!finite)
            {
                ++s.nonFiniteFaces;
                continue;
            }
            auto addFace = [&](const Corner* const* faceCorners, int n, bool continuesPolygon) {
                ObjFace face;
                for (int c = 0; c < n; ++c)
                {
                    face.face.m_v[c] = faceCorners[c]->v;
                    face.face.m_t[c] = faceCorners[c]->t;
                    face.face.m_n[c] = faceCorners[c]->n;
                }
                face.corners = n;
                face.face.m_type = n == 3 ? FACE_TRIANGLE : FACE_QUAD;
                if (n == 3)
                    face.face.m_v[3] = face.face.m_v[2];
                face.face.m_m = -1;
                face.material = currentMat;
                face.continuesPolygon = continuesPolygon;
                s.faces.push_back(face);
            };
            if (corners.size() <= 4)
            {
                const Corner* list[4] = {&corners[0], &corners[1], &corners[2], &corners[corners.size() - 1]};
                addFace(list, int(corners.size()), false);
                continue;
            }
            // Larger faces become triangles of the same corners, in the same mesh.
            consolePrintf("Face has more than 4 vertices\n");
            bool first = true;
            for (const std::array<u32, 3>& tri : triangulatePolygon(s.vtx, corners))
            {
                const Corner* list[3] = {&corners[tri[0]], &corners[tri[1]], &corners[tri[2]]};
                addFace(list, 3, !first);
                first = false;
            }
        }
        else if (std::strcmp(key, "g") == 0)
        {
            flushMesh(s, scene, currentName, size);
            currentName = operand != nullptr ? operand : "";
        }
    }
    flushMesh(s, scene, currentName, size);
    distributeTags(s, path);
    if (s.droppedFaces != 0)
        Logger::getInstance()->print(LOG_ERROR, "Obj: %llu faces with missing or out-of-range indices dropped (%s)\n",
                                     (unsigned long long)s.droppedFaces, path);
    if (s.nonFiniteFaces != 0)
        Logger::getInstance()->print(LOG_ERROR, "Obj: %llu faces on positions beyond float range dropped (%s)\n",
                                     (unsigned long long)s.nonFiniteFaces, path);
    return 0;
}
}  // namespace Orvell
