/*
 * Builds the tables that let a client set or read an engine object's parameter by name. A lookup
 * yields a pair of plain function pointers, and the caller passes the object and value to the
 * writer, or the object alone to the reader. The entries are lambdas without captures, so whatever
 * they touch comes through the object argument. Most forward to a setter or getter, while others
 * convert, clamp or mirror the value first, using the float conversions at the top and the
 * rotation helpers at the bottom. Some names share a field or setter, so the order of client
 * writes can matter.
 */
#include <orvell/orvell/ParameterTables.h>

#include <orvell/light/LightBase.h>
#include <orvell/material/Material.h>
#include <orvell/scene/Camera.h>
#include <orvell/shape/PolygonMesh.h>
#include <orvell/shape/ShapeBase.h>
#include <orvell/texture/TextureBase.h>

#include <orvellcommon/base/Assert.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Orvell
{
s32 truncToInt(float x)
{
    // Has to be tested on its own: NaN compares false with everything, so it would pass both range
    // tests below and reach the cast.
    if (std::isnan(x))
        return 0;
    // As a float this literal rounds up to 2147483648, the first value that does not fit. The next
    // float below it is 2147483520, which converts exactly, so >= splits the range at the right
    // place.
    if (x >= 2147483647.0f)
        return std::numeric_limits<s32>::max();
    // -2147483648 is exact as a float and is also the smallest s32, so returning the minimum for
    // equality gives the same result as the cast would.
    if (x <= -2147483648.0f)
        return std::numeric_limits<s32>::min();
    return s32(x);
}

namespace
{
// The unsigned field written from a float: the bit pattern of the truncated signed value.
u32 truncToUnsigned(float x)
{
    // The signed saturation happens first, so the result is not a full unsigned conversion: -1.0
    // gives 4294967295, and 3e9 gives 2147483647 rather than 3000000000.
    return u32(truncToInt(x));
}

// Only a value that truncates to exactly 1 switches the flag on: 1.0 and 1.9 give 1, while 0.99,
// 2.0, -1.0 and NaN give 0. A client that sends another non-zero number to mean true gets false.
u8 flagIfOne(float x)
{
    return truncToInt(x) == 1 ? 1 : 0;
}

// Body for readers that exist but cannot answer. Such an entry has a non-null reader, so a read
// finds it and ends in the assertion, whereas a null reader makes the name count as unknown. Being
// noreturn lets a lambda with a float4 result call it without a return statement.
[[noreturn]] void readerNotImplemented()
{
    assertFailed(__FILE__, __LINE__, "0", "not implemented", 5);
}

// Fills the three camera tables by value type: float4, float2 and float. A name is found only in
// the table of its own type, so "sensorsize" has to be looked up as a float2 and "fov" as a float.
void fillCamera(ParameterTables& t)
{
    auto& f4 = t.m_camF4;
    f4["lookat"] = {+[](Camera* c, const float4& v) { c->setLookAt(v); },
                    +[](const Camera* c) { return c->getLookAt(); }};
    f4["position"] = {+[](Camera* c, const float4& v) { c->setTranslation(v); },
                      +[](const Camera* c) { return c->getTranslation(); }};
    // The four components are taken as the quaternion itself. The "eulerangle" and "rotation"
    // entries end in the same setRotation, so the three names are different notations for one
    // state and the last write decides.
    f4["quaternion"] = {+[](Camera* c, const float4& v) { c->setRotation(Quaternion(v)); },
                        +[](const Camera* c) { return float4(c->getRotation()); }};
    // x, y and z are angles in radians and w is ignored.
    f4["eulerangle"] = {+[](Camera* c, const float4& v) { c->setRotation(qtFromEuler(v.x, v.y, v.z)); },
                        +[](const Camera*) -> float4 { readerNotImplemented(); }};
    // xyz is the rotation axis and w the angle, which is why v is passed twice: once as the axis
    // and once for its w.
    f4["rotation"] = {+[](Camera* c, const float4& v) { c->setRotation(qtSet(v, v.w)); },
                      +[](const Camera*) -> float4 { readerNotImplemented(); }};
    // Copies the finished pair, so "position" must be filled before this line; an earlier copy
    // would hold two null functions. Later changes to "position" would not carry over to the
    // alias.
    f4["translation"] = f4["position"];
    f4["up"] = {+[](Camera* c, const float4& v) { c->setUp(v); }, +[](const Camera* c) { return c->getUp(); }};
    // One write sets both the lens radius and the field of view, through the same setters as
    // "lensr" and "fov". With x = 50 and y = 2 the radius is 50 / 4 / 1000 = 0.0125, and the field
    // of view is 2 * atan(24 / 100) = 0.471 radians, about 27 degrees. z and w are unused, and
    // with no reader the name cannot be read back.
    f4["lens"] = {+[](Camera* c, const float4& v) {
                      c->setLensr(v.x / (v.y * 2.0f) / 1000.0f);
                      // atan works in radians, while setFov is given degrees, hence the final
                      // division by pi and multiplication by 180.
                      c->setFov(2.0f * std::atan(24.0f / (2.0f * v.x)) / 3.1415927f * 180.0f);
                  },
                  nullptr};
    f4["linearmotion"] = {+[](Camera* c, const float4& v) { c->setLinearMotion(v); }, nullptr};
    f4["angularmotion"] = {+[](Camera* c, const float4& v) { c->setAngularMotion(v); }, nullptr};
    f4["tiltcorrect"] = {+[](Camera* c, const float4& v) { c->setTiltCorrection(v); },
                         +[](const Camera* c) { return c->getTiltCorrection(); }};
    f4["lensshift"] = {+[](Camera* c, const float4& v) { c->setLensShift(v); },
                       +[](const Camera* c) { return c->getLensShift(); }};

    t.m_camF2["sensorsize"] = {+[](Camera* c, const float2& v) { c->setSensorSize(v); },
                               +[](const Camera* c) { return c->getSensorSize(); }};

    auto& f = t.m_camF;
    f["lenstilt"] = {+[](Camera* c, const float& x) { c->setLensTilt(x); },
                     +[](const Camera* c) { return c->getLensTilt(); }};
    f["fov"] = {+[](Camera* c, const float& x) { c->setFov(x); }, +[](const Camera* c) { return c->getFov(); }};
    f["near"] = {+[](Camera* c, const float& x) { c->setNear(x); }, +[](const Camera* c) { return c->getNear(); }};
    f["far"] = {+[](Camera* c, const float& x) { c->setFar(x); }, +[](const Camera* c) { return c->getFar(); }};
    f["scale"] = {+[](Camera* c, const float& x) { c->setScale(x); },
                  +[](const Camera* c) { return c->getScale(); }};
    f["lensr"] = {+[](Camera* c, const float& x) { c->setLensr(x); },
                  +[](const Camera* c) { return c->getLensr(); }};
    f["shutterinterval"] = {+[](Camera* c, const float& x) { c->setShutterInterval(x); },
                            +[](const Camera* c) { return c->getShutterInterval(); }};
    // Integer properties in the float table are truncated on the way in and converted back on the
    // way out, so 2.7 is passed to the setter as 2.
    f["type"] = {+[](Camera* c, const float& x) { c->setType(truncToInt(x)); },
                 +[](const Camera* c) { return float(c->getType()); }};
    f["ortho"] = {+[](Camera* c, const float& x) { c->setOrtho(truncToInt(x) == 1); }, nullptr};
    f["orthowidth"] = {+[](Camera* c, const float& x) { c->setOrthoWidth(x); }, nullptr};
    f["orthoheight"] = {+[](Camera* c, const float& x) { c->setOrthoHeight(x); }, nullptr};
    f["nblades"] = {+[](Camera* c, const float& x) { c->setNBlades(truncToInt(x)); },
                    +[](const Camera* c) { return float(c->getNBlades()); }};
    f["ipd"] = {+[](Camera* c, const float& x) { c->setIpd(x); }, +[](const Camera* c) { return c->getIpd(); }};
}

// These entries work on a small bundle of pointers instead of an engine object: the options, the
// settings and the random-number offset. Some values live in the options, some in the settings and
// a few in both, and an entry for a doubled value has to keep the two in step.
void fillRenderContext(ParameterTables& t)
{
    typedef RenderContextFields Rc;
    t.m_rcF4["clippingplane"] = {+[](Rc* r, const float4& v) { r->m_options->m_clippingPlane = v; },
                                 +[](Rc* r) { return r->m_options->m_clippingPlane; }};
    t.m_rcF4["renderorigin"] = {
        +[](Rc* r, const float4& v) {
            // w is forced to 0 whatever the client sends. The settings then copy the stored option
            // rather than v, so both places hold the same cleaned value.
            r->m_options->m_renderOrigin = float4(v.x, v.y, v.z, 0.f);
            if (r->m_settings != nullptr)
                r->m_settings->m_renderOrigin = r->m_options->m_renderOrigin;
        },
        +[](Rc* r) { return r->m_options->m_renderOrigin; }};

    auto& f = t.m_rcF;
    // The lower bound of 1 also covers zero, negative numbers and NaN, which truncates to 0.
    f["iterations"] = {+[](Rc* r, const float& x) { r->m_options->m_iterations = std::max(1, truncToInt(x)); },
                       +[](Rc* r) { return float(r->m_options->m_iterations); }};
    f["aacellsize"] = {+[](Rc* r, const float& x) { r->m_options->m_aaCellSize = std::max(1, truncToInt(x)); },
                       +[](Rc* r) { return float(u32(r->m_options->m_aaCellSize)); }};
    // Compares the float exactly, unlike the flags that go through flagIfOne: 1.5 switches this
    // one off but would switch "xflip" on.
    f["aa"] = {+[](Rc* r, const float& x) { r->m_options->m_aa = x == 1.0f ? 1 : 0; }, nullptr};
    f["visualizeload"] = {+[](Rc* r, const float& x) { r->m_options->m_visualizeLoad = flagIfOne(x); }, nullptr};
    // Bounded from above only: 70000 becomes 65536, while a negative value is stored as it is.
    f["stage"] = {+[](Rc* r, const float& x) { r->m_options->m_stage = std::min(truncToInt(x), 65536); },
                  +[](Rc* r) { return float(r->m_options->m_stage); }};
    f["tilesize"] = {+[](Rc* r, const float& x) { r->m_options->m_tileSize = s32(truncToUnsigned(x)); },
                     +[](Rc* r) { return float(u32(r->m_options->m_tileSize)); }};
    f["maxstacksize"] = {+[](Rc* r, const float& x) { r->m_options->m_maxStackSize = truncToInt(x); },
                         +[](Rc* r) { return float(r->m_options->m_maxStackSize); }};
    f["maxrecursion"] = {+[](Rc* r, const float& x) { r->m_options->m_maxRecursion = truncToInt(x); },
                         +[](Rc* r) { return float(r->m_options->m_maxRecursion); }};
    f["raycastepsilon"] = {+[](Rc* r, const float& x) { r->m_options->m_rayCastEpsilon = x; },
                           +[](Rc* r) { return r->m_options->m_rayCastEpsilon; }};
    f["aoraylength"] = {+[](Rc* r, const float& x) { r->m_options->m_aoRayLength = x; },
                        +[](Rc* r) { return r->m_options->m_aoRayLength; }};
    // Stores a light sampler number, not a flag: 1.0 selects 0 and any other value selects 3. The
    // field is shared with "lightsampler", so the later write wins, and after that entry has
    // stored 2, for example, this reader answers 0.
    f["uniformlightsampling"] = {+[](Rc* r, const float& x) { r->m_options->m_lightSampler = x == 1.0f ? 0 : 3; },
                                 +[](Rc* r) { return r->m_options->m_lightSampler == 0 ? 1.0f : 0.0f; }};
    f["pdfthreshold"] = {+[](Rc* r, const float& x) { r->m_options->m_pdfThreshold = x; },
                         +[](Rc* r) { return r->m_options->m_pdfThreshold; }};
    f["texturegamma"] = {+[](Rc* r, const float& x) { r->m_settings->m_textureGamma = x; },
                         +[](Rc* r) { return r->m_settings->m_textureGamma; }};
    f["as.threshold"] = {+[](Rc* r, const float& x) { r->m_options->m_asThreshold = x; }, nullptr};
    // The offset is kept in the options and in the settings. The reader looks at the options
    // alone, so a writer that updated just one of them would leave a difference no read of this
    // name could show.
    f["mipmaplodoffset"] = {+[](Rc* r, const float& x) {
                                r->m_options->m_mipmapLodOffset = x;
                                r->m_settings->m_mipmapLodOffset = x;
                            },
                            +[](Rc* r) { return r->m_options->m_mipmapLodOffset; }};
    f["displaygamma"] = {+[](Rc* r, const float& x) { r->m_settings->m_displayGamma = x; },
                         +[](Rc* r) { return r->m_settings->m_displayGamma; }};
    f["xflip"] = {+[](Rc* r, const float& x) { r->m_options->m_xFlip = flagIfOne(x); },
                  +[](Rc* r) { return r->m_options->m_xFlip != 0 ? 1.0f : 0.0f; }};
    f["yflip"] = {+[](Rc* r, const float& x) { r->m_options->m_yFlip = flagIfOne(x); },
                  +[](Rc* r) { return r->m_options->m_yFlip != 0 ? 1.0f : 0.0f; }};
    f["radianceclamp"] = {+[](Rc* r, const float& x) { r->m_options->m_radianceClamp = x; },
                          +[](Rc* r) { return r->m_options->m_radianceClamp; }};
    // The target is optional: without a counter to write to, the value is dropped silently. A
    // negative number wraps, so -1 stores 4294967295.
    f["randomnumberoffset"] = {+[](Rc* r, const float& x) {
                                   if (r->m_randomNumberOffset != nullptr)
                                       *r->m_randomNumberOffset = truncToUnsigned(x);
                               },
                               nullptr};
    // The empty writer keeps the name valid: a set finds the entry and succeeds without effect.
    // With a null writer the same set would be treated as an unknown name.
    f["smallbatchoptimization"] = {+[](Rc*, const float&) {}, nullptr};
    f["aovdebug0"] = {+[](Rc* r, const float& x) { r->m_options->m_aovDebug[0] = truncToInt(x); }, nullptr};
    f["aovdebug1"] = {+[](Rc* r, const float& x) { r->m_options->m_aovDebug[1] = truncToInt(x); }, nullptr};
    f["aovdebug2"] = {+[](Rc* r, const float& x) { r->m_options->m_aovDebug[2] = truncToInt(x); }, nullptr};
    f["aovdebug3"] = {+[](Rc* r, const float& x) { r->m_options->m_aovDebug[3] = truncToInt(x); }, nullptr};
    f["aovdebugdepth"] = {+[](Rc* r, const float& x) { r->m_options->m_aovDebugDepth = truncToInt(x); }, nullptr};

    auto& u = t.m_rcU1;
    // The options keep the value as given, while the settings get it limited to MAX_MIPMAP_LEVEL.
    // The reader returns the option, so a client reads back what it wrote even when a smaller
    // level is in the settings. The comparison is unsigned, so a huge value is limited before the
    // cast could turn it negative.
    u["maxmipmaplevel"] = {+[](Rc* r, const u32& v) {
                               r->m_options->m_maxMipmapLevel = s32(v);
                               r->m_settings->m_maxMipmapLevel =
                                   s32(std::min<u32>(v, u32(RenderContextSettings::MAX_MIPMAP_LEVEL)));
                           },
                           +[](Rc* r) { return u32(r->m_options->m_maxMipmapLevel); }};
    u["preview"] = {+[](Rc* r, const u32& v) { r->m_options->m_preview = s32(v); }, nullptr};
    // Only 1 means on here, so 2 stores 0. The "ooctexcachedisk" entry differs: it takes any
    // non-zero value as on.
    u["singlelevelbvh"] = {+[](Rc* r, const u32& v) { r->m_settings->m_singleLevelBvh = v == 1 ? 1 : 0; },
                           +[](Rc* r) { return u32(r->m_settings->m_singleLevelBvh); }};
    u["transparentbackground"] = {
        +[](Rc* r, const u32& v) { r->m_options->m_transparentBackground = v == 1 ? 1 : 0; },
        +[](Rc* r) { return u32(r->m_options->m_transparentBackground); }};
    u["profile"] = {+[](Rc* r, const u32& v) { r->m_settings->m_profile = s32(v); },
                    +[](Rc* r) { return u32(r->m_settings->m_profile); }};
    u["lightsampler"] = {+[](Rc* r, const u32& v) { r->m_options->m_lightSampler = s32(v); }, nullptr};
    // Never stores less than 1, so a client writing 0 gets 1.
    u["multihitcap"] = {+[](Rc* r, const u32& v) { r->m_options->m_maxDepthShadow = s32(std::max<u32>(1, v)); },
                        nullptr};
    // A second name for the same field, copied from the finished "multihitcap" entry, which must
    // therefore come first. Writing either name replaces the value written through the other.
    u["maxdepth.shadow"] = u["multihitcap"];
    u["framecount"] = {+[](Rc* r, const u32& v) { r->m_options->m_frameCount = s32(v); }, nullptr};
    u["ooctexcache"] = {+[](Rc* r, const u32& v) { r->m_settings->m_oocTexCacheSize = s32(v); },
                        +[](Rc* r) { return u32(r->m_settings->m_oocTexCacheSize); }};
    // The usage is read from the render context's first world, which the read operation asks itself.
    u["ooctexcacheusage"] = {nullptr, nullptr};
    u["ooctexcachedisk"] = {+[](Rc* r, const u32& v) { r->m_settings->m_oocDiskCache = v != 0 ? 1 : 0; },
                            +[](Rc* r) { return u32(r->m_settings->m_oocDiskCache == 1 ? 1 : 0); }};
    // The limit is applied while the value is still unsigned. 4294967295 therefore becomes 65535;
    // cast first, it would be -1 and pass the minimum unchanged.
    u["maxdepth.diffuse"] = {+[](Rc* r, const u32& v) { r->m_options->m_maxDepthDiffuse = s32(std::min<u32>(v, 65535)); },
                             +[](Rc* r) { return u32(r->m_options->m_maxDepthDiffuse); }};
    u["maxdepth.glossy"] = {+[](Rc* r, const u32& v) { r->m_options->m_maxDepthGlossy = s32(std::min<u32>(v, 65535)); },
                            +[](Rc* r) { return u32(r->m_options->m_maxDepthGlossy); }};
    // The limit for this depth is 4095, lower than the 65535 of its three neighbours.
    u["maxdepth.refraction"] = {
        +[](Rc* r, const u32& v) { r->m_options->m_maxDepthRefraction = s32(std::min<u32>(v, 4095)); },
        +[](Rc* r) { return u32(r->m_options->m_maxDepthRefraction); }};
    u["maxdepth.refraction.glossy"] = {
        +[](Rc* r, const u32& v) { r->m_options->m_maxDepthRefractionGlossy = s32(std::min<u32>(v, 65535)); },
        +[](Rc* r) { return u32(r->m_options->m_maxDepthRefractionGlossy); }};
    u["layer"] = {+[](Rc* r, const u32& v) { r->m_options->m_layer = s32(v); },
                  +[](Rc* r) { return u32(r->m_options->m_layer); }};
    // Kept between 4 and 16: 2 gives 4 and 20 gives 16. The cast comes before the clamp, so values
    // of 2147483648 and above turn negative and end at 4.
    u["as.tilesize"] = {+[](Rc* r, const u32& v) { r->m_options->m_asTileSize = std::clamp(s32(v), 4, 16); },
                        +[](Rc* r) { return u32(r->m_options->m_asTileSize); }};
    u["as.minspp"] = {+[](Rc* r, const u32& v) { r->m_options->m_asMinSpp = s32(v); },
                      +[](Rc* r) { return u32(r->m_options->m_asMinSpp); }};
}

// Light entries are all float4. "quaternion" and "rotation" set the same orientation in two
// notations and, unlike on the camera, both can be read back.
void fillLight(ParameterTables& t)
{
    auto& f4 = t.m_ltF4;
    f4["position"] = {+[](LightBase* l, const float4& v) { l->setTranslation(v); },
                      +[](const LightBase* l) { return l->getTranslation(); }};
    f4["translation"] = f4["position"];
    f4["intensity"] = {+[](LightBase* l, const float4& v) { l->setIntensity(v); },
                       +[](const LightBase* l) { return l->getIntensity(); }};
    f4["direction"] = {+[](LightBase* l, const float4& v) { l->setDirection(v); },
                       +[](const LightBase* l) { return l->getDirection(); }};
    f4["quaternion"] = {+[](LightBase* l, const float4& v) { l->setRotation(Quaternion(v)); },
                        +[](const LightBase* l) { return float4(l->getRotation()); }};
    // The reader undoes the writer's notation through qtToAxisAngle. The numbers may differ from
    // those written while describing the same rotation: an angle of 0 about any axis reads back as
    // (1, 0, 0, 0).
    f4["rotation"] = {+[](LightBase* l, const float4& v) { l->setRotation(qtSet(v, v.w)); },
                      +[](const LightBase* l) { return qtToAxisAngle(l->getRotation()); }};
    f4["scale"] = {+[](LightBase* l, const float4& v) { l->setScale(v); },
                   +[](const LightBase* l) { return l->getScale(); }};
    f4["localquaternion"] = {+[](LightBase* l, const float4& v) { l->setLocalRotation(Quaternion(v)); },
                             +[](const LightBase* l) { return float4(l->getLocalRotation()); }};
}
// Most shape parameters travel as float4 even when they hold one number; those writers use x and
// ignore the rest. Entries with a null reader can be set but not read.
void fillShape(ParameterTables& t)
{
    auto& f4 = t.m_spF4;
    f4["translation"] = {+[](ShapeBase* s, const float4& v) { s->setTranslation(v); },
                         +[](const ShapeBase* s) { return s->getTranslation(); }};
    f4["rotation"] = {+[](ShapeBase* s, const float4& v) { s->setRotation(qtSet(v, v.w)); },
                      +[](const ShapeBase* s) { return qtToAxisAngle(s->getRotation()); }};
    f4["quaternion"] = {+[](ShapeBase* s, const float4& v) { s->setRotation(Quaternion(v)); },
                        +[](const ShapeBase* s) { return float4(s->getRotation()); }};
    f4["localquaternion"] = {+[](ShapeBase* s, const float4& v) { s->setLocalRotation(Quaternion(v)); },
                             +[](const ShapeBase* s) { return float4(s->getLocalRotation()); }};
    f4["eulerangle"] = {+[](ShapeBase* s, const float4& v) { s->setRotation(qtFromEuler(v.x, v.y, v.z)); }, nullptr};
    f4["linearmotion"] = {+[](ShapeBase* s, const float4& v) { s->setLinearMotion(v); },
                          +[](const ShapeBase* s) { return s->getLinearMotion(); }};
    f4["angularmotion"] = {+[](ShapeBase* s, const float4& v) { s->setAngularMotion(v); },
                           +[](const ShapeBase* s) { return s->getAngularMotion(); }};
    f4["scalemotion"] = {+[](ShapeBase* s, const float4& v) { s->setScaleMotion(v); },
                         +[](const ShapeBase* s) { return s->getScaleMotion(); }};
    // The shape stores three components, so the w written is lost and the reader fills in 1.
    f4["objectcolor"] = {+[](ShapeBase* s, const float4& v) { s->setObjectColor(make_float3(v.x, v.y, v.z)); },
                         +[](const ShapeBase* s) {
                             const float3& c = s->getObjectColor();
                             return make_float4(c.x, c.y, c.z, 1.0f);
                         }};
    f4["scale"] = {+[](ShapeBase* s, const float4& v) { s->setScale(v); },
                   +[](const ShapeBase* s) { return s->getScale(); }};
    f4["datacentre"] = {+[](ShapeBase* s, const float4& v) { s->setDataCentre(v); },
                        +[](const ShapeBase* s) { return s->getDataCentre(); }};
    // The box follows from the geometry: the two corners are read-only.
    f4["aabb.min"] = {nullptr, +[](const ShapeBase* s) { return s->getWorldAabb().m_min; }};
    f4["aabb.max"] = {nullptr, +[](const ShapeBase* s) { return s->getWorldAabb().m_max; }};
    // x is truncated, so 2.7 sets level 2. The reader puts the level in x and zeroes the other
    // components.
    f4["subd"] = {+[](ShapeBase* s, const float4& v) { s->setSubdLevel(truncToUnsigned(v.x)); },
                  +[](const ShapeBase* s) { return make_float4(float(s->getSubdLevel()), 0.f, 0.f, 0.f); }};
    // The crease weight belongs to polygon meshes. For any other shape the cast gives null and the
    // write is ignored without an error, so a client cannot tell from this entry that nothing
    // changed.
    f4["subd.creaseweight"] = {+[](ShapeBase* s, const float4& v) {
                                   if (PolygonMesh* mesh = dynamic_cast<PolygonMesh*>(s))
                                       mesh->setCreaseWeight(v.x);
                               },
                               nullptr};
    f4["displacementscalerange"] = {+[](ShapeBase* s, const float4& v) { s->setDisplacementScaleRange(v.x, v.y); },
                                    nullptr};
    // The visibility entries share one setter and differ in the flag they pass; x is handed on
    // unchanged, so its meaning is decided in setVisibility.
    f4["visible.primary"] = {+[](ShapeBase* s, const float4& v) { s->setVisibility(SHAPEDATA_FLAG_VISIBLE_PRIMARY, v.x); },
                             nullptr};
    f4["visible.shadow"] = {+[](ShapeBase* s, const float4& v) { s->setVisibility(SHAPEDATA_FLAG_VISIBLE_SHADOW, v.x); },
                            nullptr};
    f4["visible.reflection"] = {
        +[](ShapeBase* s, const float4& v) { s->setVisibility(SHAPEDATA_FLAG_VISIBLE_REFLECTION, v.x); }, nullptr};
    f4["visible.refraction"] = {
        +[](ShapeBase* s, const float4& v) { s->setVisibility(SHAPEDATA_FLAG_VISIBLE_REFRACTION, v.x); }, nullptr};
    f4["visible.transparent"] = {
        +[](ShapeBase* s, const float4& v) { s->setVisibility(SHAPEDATA_FLAG_VISIBLE_TRANSPARENT, v.x); }, nullptr};
    f4["visible.diffuse"] = {+[](ShapeBase* s, const float4& v) { s->setVisibility(SHAPEDATA_FLAG_VISIBLE_DIFFUSE, v.x); },
                             nullptr};
    f4["visible.reflection.glossy"] = {
        +[](ShapeBase* s, const float4& v) { s->setVisibility(SHAPEDATA_FLAG_VISIBLE_GLOSSY_REFLECTION, v.x); },
        nullptr};
    f4["visible.refraction.glossy"] = {
        +[](ShapeBase* s, const float4& v) { s->setVisibility(SHAPEDATA_FLAG_VISIBLE_GLOSSY_REFRACTION, v.x); },
        nullptr};
    f4["visible.light"] = {+[](ShapeBase* s, const float4& v) { s->setVisibility(SHAPEDATA_FLAG_VISIBLE_LIGHT, v.x); },
                           nullptr};
    f4["visible"] = {+[](ShapeBase* s, const float4& v) { s->setVisibility(SHAPEDATA_FLAG_VISIBLE_ALL, v.x); }, nullptr};
    // The inverse view of "visible.shadow": it drives the same flag with the value turned round,
    // so 1 passes 0.0 and 0 passes 1.0. Whichever of the two names is written last decides.
    f4["ignoreshadowray"] = {
        +[](ShapeBase* s, const float4& v) { s->setVisibility(SHAPEDATA_FLAG_VISIBLE_SHADOW, v.x == 0.0f ? 1.0f : 0.0f); },
        nullptr};
    // Any non-zero x is turned into exactly 1.0 before it reaches the setter, so 0.5 and -3 both
    // switch the flag on.
    f4["shadowcatcher"] = {
        +[](ShapeBase* s, const float4& v) { s->setVisibility(SHAPEDATA_FLAG_SHADOW_CATCHER, v.x != 0.0f ? 1.0f : 0.0f); },
        nullptr};
    // Acts as a command: the value is ignored, and writing even 0 sets the flags to 0.
    f4["resetvisibilityflag"] = {+[](ShapeBase* s, const float4&) { s->setFlags(0); }, nullptr};

    auto& u = t.m_spU1;
    u["objectgroupid"] = {+[](ShapeBase* s, const u32& v) { s->setObjectGroupId(v); }, nullptr};
    u["useparenttransform"] = {+[](ShapeBase* s, const u32& v) { s->setUseParentTransform(v != 0); }, nullptr};
    u["subd.boundaryinterpolation"] = {+[](ShapeBase* s, const u32& v) {
                                           if (PolygonMesh* mesh = dynamic_cast<PolygonMesh*>(s))
                                               mesh->setBoundaryInterpolation(int(v));
                                       },
                                       nullptr};
    u["layer"] = {+[](ShapeBase* s, const u32& v) { s->setLayer(s32(v)); }, nullptr};
    // Group numbers stop at 3, so 7 is stored as group 3 rather than rejected.
    u["lightgroup"] = {+[](ShapeBase* s, const u32& v) { s->setLightGroupId(s32(std::min<u32>(v, 3))); }, nullptr};
}

// Gamma is sent as a float4, of which x alone is used; the integer parameters have their own u32
// table.
void fillTexture(ParameterTables& t)
{
    t.m_texF4["gamma"] = {+[](TextureBase* x, const float4& v) { x->setGamma(v.x); }, nullptr};
    t.m_texU1["options"] = {+[](TextureBase* x, const u32& v) { x->setOptions(s32(v)); },
                            +[](const TextureBase* x) { return u32(x->getOptions()); }};
    t.m_texU1["mipmap"] = {+[](TextureBase* x, const u32& v) { x->setMipmap(v == 1); },
                           +[](const TextureBase*) { return 0u; }};
}

// The material entries are read-only: with null writers, a set through these tables behaves as if
// the name did not exist. The readers take the fields directly from the material, without getters.
void fillMaterial(ParameterTables& t)
{
    // Slots that may hold a texture answer their constant.
    auto& f4 = t.m_matF4;
    f4["ka"] = {nullptr, +[](const Material* m) { return m->m_kaColor; }};
    f4["kd"] = {nullptr, +[](const Material* m) { return m->m_kd.getValue(); }};
    f4["params"] = {nullptr, +[](const Material* m) { return m->m_params; }};
    f4["ks"] = {nullptr, +[](const Material* m) { return m->m_ks.getValue(); }};
    f4["ke"] = {nullptr, +[](const Material* m) { return m->m_ke.getValue(); }};
    f4["sigmas"] = {nullptr, +[](const Material* m) { return m->m_vol.m_homogeneous.m_sigmaS; }};
    f4["sigmaa"] = {nullptr, +[](const Material* m) { return m->m_vol.m_homogeneous.m_sigmaA; }};
    f4["temperature"] = {nullptr, +[](const Material*) -> float4 {
                             OV_ASSERT(false, "not implemented", 5);
                             return make_float4(0.f, 0.f, 0.f, 0.f);
                         }};

    auto& f1 = t.m_matF;
    f1["d"] = {nullptr, +[](const Material* m) { return m->m_d; }};
    // The material system keeps 100 times the value written.
    f1["ns"] = {nullptr, +[](const Material* m) { return m->m_ns.getValue().x / 100.f; }};
    f1["ni"] = {nullptr, +[](const Material* m) { return m->m_ni; }};
    // The type is held as a float in the w component of the ka colour, so it is unpacked from
    // there. 3.7 answers 3.
    f1["brdftype"] = {nullptr, +[](const Material* m) {
                          // Truncated to an unsigned value, saturating (NaN gives 0).
                          const float w = m->m_kaColor.w;
                          // Written as a negated comparison so that NaN is caught together with
                          // zero and negative values; w <= 0 would let NaN through to the
                          // conversion.
                          if (!(w > 0.f))
                              return 0.f;
                          // The minimum is taken in double because 4294967295 has no exact float:
                          // it would round up to 4294967296, which no longer fits in a u32 and
                          // would make the cast undefined.
                          return float(u32(std::min(double(w), 4294967295.0)));
                      }};
}
}  // namespace

// Builds one quaternion per axis and multiplies them. Quaternion products do not commute, so the
// nesting is part of the meaning: with two or more non-zero angles, another order gives a
// different orientation. The camera and shape "eulerangle" writers both rely on it.
Quaternion qtFromEuler(float x, float y, float z)
{
    const Quaternion qx = qtSet(make_float4(1.f, 0.f, 0.f, 0.f), x);
    const Quaternion qy = qtSet(make_float4(0.f, 1.f, 0.f, 0.f), y);
    const Quaternion qz = qtSet(make_float4(0.f, 0.f, 1.f, 0.f), z);
    return qtMul(qz, qtMul(qy, qx));
}

// Turns a rotation back into the form the "rotation" writers accept. For a unit quaternion the
// vector part has length sin(angle / 2) and w is cos(angle / 2). For (0, 0, 0.7071, 0.7071) the
// length is 0.7071, the axis (0, 0, 1) and the angle 2 * acos(0.7071), about 1.5708.
float4 qtToAxisAngle(const Quaternion& q)
{
    const float l = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
    // Near zero rotation the axis is undefined and the division below would blow up, so a fixed
    // axis with angle 0 is returned. The negated test also sends a NaN length here.
    if (!(l >= 1.1920929e-7f))
        return make_float4(1.f, 0.f, 0.f, 0.f);
    // Rounding can leave w slightly outside -1 to 1, where acos returns NaN; the clamp prevents
    // that. The angle runs from 0 to 2 pi, and a negative w gives more than pi: -0.5 gives about
    // 4.19.
    return make_float4(q.x / l, q.y / l, q.z / l, 2.0f * std::acos(std::clamp(q.w, -1.0f, 1.0f)));
}

// Each helper writes to its own tables, so the order of these calls does not matter; the order
// inside a helper does, where an alias copies an earlier entry. Entries are assigned by name, so a
// second call would write the same pairs again and add no duplicates.
void ParameterTables::fill()
{
    fillCamera(*this);
    fillRenderContext(*this);
    fillLight(*this);
    fillShape(*this);
    fillTexture(*this);
    fillMaterial(*this);
}
}  // namespace Orvell
