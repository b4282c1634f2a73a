// glintwork_hostdocument: renders a small host document (camera, a cube on a ground quad, lit by the
// grey default environment) through the plug-in module's final-frame renderer in the headless host,
// and writes the image as a PNG.
//
// Usage: glintwork_hostdocument [--size WxH] [--iterations N] [--output PATH] [--host-root DIR]
// Exit status: 0 written, 1 the host, module or render failed, 2 bad options.
#include <hostsim/docbuilder.h>
#include <hostsim/testing.h>

#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace brevix;

namespace
{

constexpr Int32 GLINTWORK_VIDEOPOST = 1037639;

// Accepts a whole decimal number from 1 to 4096 and leaves `out` untouched otherwise. `end ==
// text` catches an empty string, `*end` catches trailing characters as in "12a", and a number too
// large for long is clamped by strtol and then fails the upper bound.
bool ParseInt(const char* text, int& out)
{
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!end || *end != '\0' || end == text || v < 1 || v > 4096)
    return false;
  out = static_cast<int>(v);
  return true;
}

// Splits at the first 'x'. The left part is copied because ParseInt needs its text to end there;
// the right part already ends with the argument. "64x64x2" fails since "64x2" is not a number. `w`
// may already be set when the height is refused, so callers must not use the size after false.
bool ParseSize(const char* text, int& w, int& h)
{
  const char* x = std::strchr(text, 'x');
  if (!x)
    return false;
  const std::string a(text, x);
  return ParseInt(a.c_str(), w) && ParseInt(x + 1, h);
}

void BuildDocument(hostsim::DocBuilder& doc, int width, int height)
{
  Matrix camera;
  const Float64 tilt = 0.2;
  // Turns the axes by 0.2 radians about x, keeping them perpendicular and of unit length. From the
  // offset, the v3 axis drops 400 * tan(0.2) = 81 on its way to z = 0 and arrives at height 69,
  // inside the cube.
  camera.v2 = Vec3{{0, std::cos(tilt), std::sin(tilt)}};
  camera.v3 = Vec3{{0, -std::sin(tilt), std::cos(tilt)}};
  camera.off = Vec3{{0, 150, -400}};
  doc.AddCamera(camera, 36, 36);
  // The bits of the corner's index choose its coordinates: bit 0 x, bit 1 y, bit 2 z, so corner 5
  // is (50, 0, 50). The lowest corners have y = 0, the plane of the ground quad. Faces list their
  // corners around the edge, hence 0, 1, 3, 2 for the side at z = -50.
  std::vector<Vec3> cube;
  for (int i = 0; i < 8; ++i)
    cube.push_back(Vec3{{(i & 1) ? 50.0 : -50.0, (i & 2) ? 100.0 : 0.0, (i & 4) ? 50.0 : -50.0}});
  doc.AddPolygonObject("cube", cube,
                       {CPolygon{0, 1, 3, 2}, CPolygon{4, 6, 7, 5}, CPolygon{0, 4, 5, 1}, CPolygon{2, 3, 7, 6},
                        CPolygon{0, 2, 6, 4}, CPolygon{1, 5, 7, 3}});
  doc.AddPolygonObject("ground", {Vec3{{-300, 0, -300}}, Vec3{{-300, 0, 300}}, Vec3{{300, 0, 300}}, Vec3{{300, 0, -300}}},
                       {CPolygon{0, 1, 2, 3}});
  doc.SetRenderSize(width, height);
}

}  // namespace

int main(int argc, char** argv)
{
  int width = 64, height = 64, iterations = 16;
  std::string output = "hostdocument.png";
  std::string hostRoot = GLINTWORK_HOST_ROOT;
  // Each option takes its value, the argument after it.
  for (int i = 1; i < argc; i += 2)
  {
    const std::string arg = argv[i];
    // Null for a last option without a value; no branch then matches and the usage message ends
    // the run with status 2.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--size" && value)
    {
      if (!ParseSize(value, width, height))
      {
        std::fprintf(stderr, "bad size '%s' (expected WxH, 1 to 4096 each)\n", value);
        return 2;
      }
    }
    else if (arg == "--iterations" && value)
    {
      if (!ParseInt(value, iterations))
      {
        std::fprintf(stderr, "bad iteration count '%s'\n", value);
        return 2;
      }
    }
    else if (arg == "--output" && value)
      output = value;
    else if (arg == "--host-root" && value)
      hostRoot = value;
    else
    {
      std::fprintf(stderr, "unknown option %s\nusage: %s [--size WxH] [--iterations N] [--output PATH] [--host-root DIR]\n",
                   arg.c_str(), argv[0]);
      return 2;
    }
  }

  // mkdtemp writes the chosen name over the X characters, so this must be a writable array. The
  // folder serves as the host's user data for this run and is removed at the end.
  char folder[] = "/tmp/glintwork-hostdocument-XXXXXX";
  if (!mkdtemp(folder))
  {
    std::fprintf(stderr, "cannot make a user folder\n");
    return 1;
  }
  hostsim::HostOptions options;
  options.folders[FolderKind::RESOURCE] = Url::FromPath(hostRoot);
  options.folders[FolderKind::USERDATA] = Url::FromPath(folder);
  hostsim::StartHost(options);
  // Stays 1 until the PNG is written. Failures from here on print a message and fall through
  // instead of returning, so that the module and the host are still shut down and the folder is
  // removed.
  int status = 1;
  {
    const std::string modulePath = hostRoot + "/plugins/Glintwork/libGlintwork.so";
    Result<hostsim::ModuleRef> module = hostsim::LoadModule(Url::FromPath(modulePath));
    if (module.IsError())
      std::fprintf(stderr, "cannot load the module %s: %s\n", modulePath.c_str(), module.GetError().ToString().c_str());
    else if (!hostsim::StartModule(module.GetValue()))
      std::fprintf(stderr, "the module did not start\n");
    else
    {
      // The document and the driver belong to this inner block and are destroyed before the module
      // is ended and unloaded. The driver is declared later, so it goes first, while the document
      // it rendered still exists.
      hostsim::DocBuilder doc;
      BuildDocument(doc, width, height);
      Result<VideoPostNode*> vp = doc.AddVideoPost(GLINTWORK_VIDEOPOST);
      if (vp.IsError())
        std::fprintf(stderr, "cannot add the renderer: %s\n", vp.GetError().ToString().c_str());
      else
      {
        vp.GetValue()->SetParameter(1000, Data(Int32(1)));  // one sample per render call
        vp.GetValue()->SetParameter(3004, Data(Int32(iterations)));
        hostsim::FinalRenderDriver driver;
        const Int32 result = driver.Render(*doc.GetDocument());
        const VPBuffer* image = driver.GetRender() ? driver.GetRender()->GetBuffer(1, -1) : nullptr;
        // Both conditions are needed: a result of 0 does not by itself prove that there is a
        // buffer to read.
        if (result != 0 || !image)
          std::fprintf(stderr, "the render failed with result %d\n", result);
        else
        {
          // Sets the stride within a row; the copy below takes the first three components of each
          // pixel and skips the rest. With 4 channels, pixel 2 starts at element 8.
          const Int32 channels = static_cast<Int32>(image->GetInfo(3));
          std::vector<Float32> row(static_cast<size_t>(width * channels));
          // With both sides at most 4096 the product is at most 50331648, which fits an int.
          std::vector<unsigned char> rgb(static_cast<size_t>(width * height * 3));
          for (int y = 0; y < height; ++y)
          {
            (void)image->GetLine(0, y, width, row.data(), static_cast<Int>(row.size()));
            for (int x = 0; x < width; ++x)
              for (int c = 0; c < 3; ++c)
              {
                // Adding 0.5 makes the cast round to nearest: 0.5 becomes 128, and 1.0 gives
                // 255.5, which truncates to 255. NaN and infinities are written as 0, because
                // clamp does not remove a NaN and converting one to an integer is undefined.
                const Float32 v = row[static_cast<size_t>(x * channels + c)];
                rgb[static_cast<size_t>((y * width + x) * 3 + c)] =
                  static_cast<unsigned char>(std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f : 0.0f);
              }
          }
          if (stbi_write_png(output.c_str(), width, height, 3, rgb.data(), width * 3))
          {
            std::printf("%dx%d pixels, %d iterations, %s\nsaved %s\n", width, height, iterations,
                        image->GetDataContainer().GetDataPointer(1015) ? "render time stored" : "no render time",
                        output.c_str());
            status = 0;
          }
          else
            std::fprintf(stderr, "cannot write %s\n", output.c_str());
        }
      }
      // Work the module queued for the main thread runs before the module goes.
      (void)hostsim::ProcessMainThreadJobs();
      // Reached only when the module started; unloading below also covers a module that loaded but
      // did not start.
      hostsim::EndModule(module.GetValue());
    }
    if (module.IsSuccess())
      hostsim::UnloadModule(module.GetValue());
  }
  hostsim::StopHost();
  std::error_code ec;
  // The error_code form does not throw, so a folder that cannot be removed leaves the exit status
  // as it is. Removal waits until the host, which was given this folder, has stopped.
  std::filesystem::remove_all(folder, ec);
  return status;
}
