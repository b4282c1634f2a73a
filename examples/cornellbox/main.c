/*
 * lumetra_cornellbox: renders the Cornell box through the public C interface with the engine
 * plug-in, on the CPU path or on the OpenCL path, and writes the image to a file (PNG by default).
 *
 *   lumetra_cornellbox [--size WxH] [--iterations N] [--output PATH] [--engine PATH]
 *                      [--device cpu|opencl] [--acceleration automatic|default|fatnode]
 *
 * Each iteration adds one sample per pixel; paths take at most five bounces; the image is encoded
 * with a display gamma of 2.2. The engine plug-in is looked for beside the program's own library
 * folder (../lib/libOrvell64.so from the program) unless --engine names it. Exit status: 0 the image was written, 1 a call failed, 2 bad options,
 * 3 the engine refused to render, 4 the image holds values that are not finite.
 */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "CornellBox.h"

#define DEFAULT_SIZE 512
#define DEFAULT_ITERATIONS 64
#define DEFAULT_OUTPUT "cornellbox.png"
#define MAX_BOUNCES 5
#define DISPLAY_GAMMA 2.2f
#define MAX_SIZE 16384
#define MAX_ITERATIONS 1000000
#define ENGINE_FILE "libOrvell64.so"

/* The render paths: the CPU path tracer, or the OpenCL path tracer on the first OpenCL device. */
enum { DEVICE_CPU, DEVICE_OPENCL };
static const char* const DEVICES[] = {"cpu", "opencl"};

/* Ray-cast structures of the OpenCL path, by their value of the creation property. */
static const char* const ACCELERATIONS[] = {"automatic", "default", "fatnode"};

#define COUNT_OF(a) (sizeof(a) / sizeof((a)[0]))

/* Context keys of the first OpenCL device's name, of the CPU's name and of the context's OpenCL device. */
#define INFO_GPU0_NAME 295
#define INFO_CPU_NAME 311
#define INFO_CL_DEVICE 0x3002

static void Usage(FILE* out) {
    fprintf(out,
            "usage: lumetra_cornellbox [--size WxH] [--iterations N] [--output PATH] [--engine PATH]\n"
            "                          [--device cpu|opencl] [--acceleration automatic|default|fatnode]\n"
            "  --size WxH        image size in pixels (default %dx%d; a single number gives a square)\n"
            "  --iterations N    samples per pixel, one per render call (default %d)\n"
            "  --output PATH     image file; .png, .bmp, .tga or .exr (default %s)\n"
            "  --engine PATH     render-engine plug-in (default ../lib/" ENGINE_FILE " from the program)\n"
            "  --device NAME     cpu: the CPU path tracer; opencl: the OpenCL path tracer on the first\n"
            "                    OpenCL device (default cpu)\n"
            "  --acceleration S  ray casting of the OpenCL path: automatic, default or fatnode (default\n"
            "                    automatic)\n",
            DEFAULT_SIZE, DEFAULT_SIZE, DEFAULT_ITERATIONS, DEFAULT_OUTPUT);
}

/* A whole decimal number in [1, max]; anything else is refused. */
static int ParseCount(const char* text, long max, long* out) {
    char* end = NULL;
    long value;
    if (text == NULL || *text < '0' || *text > '9') {
        return 0;
    }
    errno = 0;
    value = strtol(text, &end, 10);
    if (errno != 0 || end == text || value < 1 || value > max) {
        return 0;
    }
    *out = value;
    return *end == '\0' ? 1 : (*end == 'x' ? 2 : 0);
}

static int ParseSize(const char* text, vlm_uint* width, vlm_uint* height) {
    long w, h;
    const int kind = ParseCount(text, MAX_SIZE, &w);
    if (kind == 1) {
        *width = *height = (vlm_uint)w;
        return 1;
    }
    if (kind == 2 && ParseCount(strchr(text, 'x') + 1, MAX_SIZE, &h) == 1) {
        *width = (vlm_uint)w;
        *height = (vlm_uint)h;
        return 1;
    }
    return 0;
}

/* The index of 'text' among the 'count' names, or -1. */
static int FindName(const char* text, const char* const* names, size_t count) {
    size_t k;
    for (k = 0; k < count; ++k) {
        if (strcmp(text, names[k]) == 0) {
            return (int)k;
        }
    }
    return -1;
}

/* ../lib/libOrvell64.so relative to the running program. */
static int DefaultEnginePath(char* path, size_t size) {
    char self[PATH_MAX];
    char* slash;
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) {
        return 0;
    }
    self[n] = '\0';
    slash = strrchr(self, '/');
    if (slash == NULL) {
        return 0;
    }
    *slash = '\0';
    return snprintf(path, size, "%s/../lib/%s", self, ENGINE_FILE) < (int)size;
}

static double Seconds(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

/* Prints the failure of 'call' with its status and the context's last error. */
static void Report(const char* what, vlm_int status, vlm_context context) {
    fprintf(stderr, "%s failed: %s (%d)\n", what, CornellBoxStatusName(status), (int)status);
    if (context != NULL) {
        char text[1024] = {0};
        if (vlmContextGetInfo(context, 319 /* "lasterror" */, sizeof(text) - 1, text, NULL) == VLM_SUCCESS &&
            text[0] != '\0') {
            fprintf(stderr, "  engine says: %s\n", text);
        }
    }
}

/*
 * Prints the path and the device the context renders on. A context asked for the OpenCL path must
 * hold an OpenCL device: the engine falls back to the CPU when it finds no OpenCL runtime, and
 * that is reported as a failure rather than rendered under the wrong name.
 */
static int PrintDevice(vlm_context context, int device) {
    char name[512] = {0};
    unsigned long long clDevice = 0;
    vlm_int status = vlmContextGetInfo(context, INFO_CL_DEVICE, sizeof(clDevice), &clDevice, NULL);
    if (status != VLM_SUCCESS) {
        Report("vlmContextGetInfo(OpenCL device)", status, context);
        return 0;
    }
    if ((device == DEVICE_OPENCL) != (clDevice != 0)) {
        fprintf(stderr, "lumetra_cornellbox: the engine did not give the context %s\n",
                device == DEVICE_OPENCL ? "an OpenCL device (is an OpenCL runtime installed?)"
                                        : "the CPU alone");
        return 0;
    }
    /* A name that cannot be read is printed as unknown; it does not stop the render. */
    if (vlmContextGetInfo(context, device == DEVICE_OPENCL ? INFO_GPU0_NAME : INFO_CPU_NAME, sizeof(name) - 1, name,
                          NULL) != VLM_SUCCESS ||
        name[0] == '\0') {
        snprintf(name, sizeof(name), "unknown");
    }
    {
        size_t n = strlen(name);
        while (n > 0 && name[n - 1] == ' ') {
            name[--n] = '\0';
        }
    }
    printf("device: %s path on %s\n", device == DEVICE_OPENCL ? "OpenCL" : "CPU", name);
    return 1;
}

#define CHECK(call)                           \
    do {                                      \
        const vlm_int s_ = (call);            \
        if (s_ != VLM_SUCCESS) {              \
            Report(#call, s_, ctx);           \
            goto done;                        \
        }                                     \
    } while (0)

int main(int argc, char** argv) {
    vlm_uint width = DEFAULT_SIZE, height = DEFAULT_SIZE;
    long iterations = DEFAULT_ITERATIONS;
    const char* output = DEFAULT_OUTPUT;
    int device = DEVICE_CPU;
    int acceleration = 0;
    char enginePath[PATH_MAX + 32] = {0};
    const vlm_framebuffer_format format = {4, VLM_COMPONENT_TYPE_FLOAT32};
    vlm_framebuffer_desc desc;
    vlm_context ctx = NULL;
    vlm_framebuffer colour = NULL, resolved = NULL;
    vlm_post_effect normalization = NULL, gamma = NULL;
    CornellBox box;
    int haveBox = 0;
    int result = 1;
    vlm_int pluginId, status;
    float* pixels = NULL;
    long i;
    int a;

    memset(&box, 0, sizeof(box));
    /* Each option takes its value, the argument after it. */
    for (a = 1; a < argc; a += 2) {
        const char* opt = argv[a];
        const char* value = a + 1 < argc ? argv[a + 1] : NULL;
        if (strcmp(opt, "--help") == 0) {
            Usage(stdout);
            return 0;
        }
        if (value == NULL) {
            fprintf(stderr, "lumetra_cornellbox: %s %s\n", opt,
                    strncmp(opt, "--", 2) == 0 ? "needs a value" : "is not an option");
            Usage(stderr);
            return 2;
        }
        if (strcmp(opt, "--size") == 0) {
            if (!ParseSize(value, &width, &height)) {
                fprintf(stderr, "lumetra_cornellbox: bad size '%s' (WxH, 1 to %d each)\n", value, MAX_SIZE);
                return 2;
            }
        } else if (strcmp(opt, "--iterations") == 0) {
            if (ParseCount(value, MAX_ITERATIONS, &iterations) != 1) {
                fprintf(stderr, "lumetra_cornellbox: bad iteration count '%s' (1 to %d)\n", value, MAX_ITERATIONS);
                return 2;
            }
        } else if (strcmp(opt, "--output") == 0) {
            if (value[0] == '\0') {
                fprintf(stderr, "lumetra_cornellbox: empty output path\n");
                return 2;
            }
            output = value;
        } else if (strcmp(opt, "--engine") == 0) {
            if (snprintf(enginePath, sizeof(enginePath), "%s", value) >= (int)sizeof(enginePath) ||
                value[0] == '\0') {
                fprintf(stderr, "lumetra_cornellbox: bad engine path\n");
                return 2;
            }
        } else if (strcmp(opt, "--device") == 0) {
            device = FindName(value, DEVICES, COUNT_OF(DEVICES));
            if (device < 0) {
                fprintf(stderr, "lumetra_cornellbox: bad device '%s' (cpu or opencl)\n", value);
                Usage(stderr);
                return 2;
            }
        } else if (strcmp(opt, "--acceleration") == 0) {
            acceleration = FindName(value, ACCELERATIONS, COUNT_OF(ACCELERATIONS));
            if (acceleration < 0) {
                fprintf(stderr, "lumetra_cornellbox: bad acceleration '%s' (automatic, default or fatnode)\n",
                        value);
                Usage(stderr);
                return 2;
            }
        } else {
            fprintf(stderr, "lumetra_cornellbox: unknown option %s\n", opt);
            Usage(stderr);
            return 2;
        }
    }
    if (enginePath[0] == '\0' && !DefaultEnginePath(enginePath, sizeof(enginePath))) {
        fprintf(stderr, "lumetra_cornellbox: cannot find the program's folder; name the engine with --engine\n");
        return 2;
    }

    pluginId = vlmRegisterPlugin(enginePath);
    if (pluginId < 0) {
        fprintf(stderr, "lumetra_cornellbox: cannot load the engine plug-in %s\n", enginePath);
        return 1;
    }
    {
        /* The context keeps the names of its devices for PrintDevice. */
        const vlm_context_properties properties[] = {VLM_CREATION_PROPERTY_ACCELERATION_STRUCTURE,
                                                     (vlm_context_properties)acceleration,
                                                     VLM_CREATION_PROPERTY_QUERY_DEVICE_NAMES, 1, 0};
        status = vlmCreateContext(VLM_API_VERSION, &pluginId, 1,
                                  device == DEVICE_OPENCL ? VLM_CREATION_FLAGS_ENABLE_GPU0 : VLM_CREATION_FLAGS_ENABLE_CPU,
                                  properties, NULL, &ctx);
        if (status != VLM_SUCCESS) {
            fprintf(stderr, "lumetra_cornellbox: cannot create a render context on the %s path%s\n",
                    device == DEVICE_OPENCL ? "OpenCL" : "CPU",
                    device == DEVICE_OPENCL ? " (no OpenCL device found?)" : "");
            Report("vlmCreateContext", status, NULL);
            goto done;
        }
    }
    if (!PrintDevice(ctx, device)) {
        goto done;
    }
    {
        char error[256];
        status = CornellBoxCreate(ctx, width, height, &box, error, sizeof(error));
        if (status != VLM_SUCCESS) {
            Report(error, status, ctx);
            goto done;
        }
        haveBox = 1;
    }
    printf("scene: Cornell box, %d shapes, %ux%u pixels, %ld iterations, at most %d bounces\n",
           CORNELLBOX_SHAPE_COUNT, width, height, iterations, MAX_BOUNCES);

    CHECK(vlmContextSetParameter1u(ctx, "iterations", 1));
    CHECK(vlmContextSetParameter1u(ctx, "maxRecursion", MAX_BOUNCES));
    desc.fb_width = width;
    desc.fb_height = height;
    CHECK(vlmContextCreateFrameBuffer(ctx, format, &desc, &colour));
    CHECK(vlmContextCreateFrameBuffer(ctx, format, &desc, &resolved));
    CHECK(vlmContextSetAOV(ctx, VLM_AOV_COLOR, colour));
    /* The resolve divides the accumulated samples by their count, then encodes for display. */
    CHECK(vlmContextSetParameter1f(ctx, "displaygamma", DISPLAY_GAMMA));
    CHECK(vlmContextCreatePostEffect(ctx, VLM_POST_EFFECT_NORMALIZATION, &normalization));
    CHECK(vlmContextAttachPostEffect(ctx, normalization));
    CHECK(vlmContextCreatePostEffect(ctx, VLM_POST_EFFECT_GAMMA_CORRECTION, &gamma));
    CHECK(vlmContextAttachPostEffect(ctx, gamma));

    {
        const double start = Seconds(CLOCK_MONOTONIC);
        const double startCpu = Seconds(CLOCK_PROCESS_CPUTIME_ID);
        const double pixelCount = (double)width * (double)height;
        long nextReport = 1;
        for (i = 1; i <= iterations; ++i) {
            status = vlmContextRender(ctx);
            if (status != VLM_SUCCESS) {
                Report("render", status, ctx);
                result = 3;
                goto done;
            }
            /* About ten progress lines, and the last iteration. */
            if (i == nextReport || i == iterations) {
                const double wall = Seconds(CLOCK_MONOTONIC) - start;
                const double cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - startCpu;
                printf("iteration %ld/%ld: %.1f s, %.3g samples/s, %.3g samples per CPU-second\n", i, iterations,
                       wall, wall > 0 ? pixelCount * (double)i / wall : 0.0,
                       cpu > 0 ? pixelCount * (double)i / cpu : 0.0);
                fflush(stdout);
                nextReport = i + (iterations + 9) / 10;
            }
        }
    }
    CHECK(vlmContextResolveFrameBuffer(ctx, colour, resolved, 0));

    {
        size_t bytes = 0, count, nonFinite = 0, k;
        double sum[3] = {0, 0, 0};
        CHECK(vlmFrameBufferGetInfo(resolved, VLM_FRAMEBUFFER_DATA, 0, NULL, &bytes));
        count = (size_t)width * height;
        if (bytes != count * 4 * sizeof(float)) {
            fprintf(stderr, "frame buffer holds %zu bytes, expected %zu\n", bytes, count * 4 * sizeof(float));
            goto done;
        }
        pixels = (float*)malloc(bytes);
        if (pixels == NULL) {
            fprintf(stderr, "out of memory reading the image back\n");
            goto done;
        }
        CHECK(vlmFrameBufferGetInfo(resolved, VLM_FRAMEBUFFER_DATA, bytes, pixels, NULL));
        for (k = 0; k < count; ++k) {
            int c;
            for (c = 0; c < 3; ++c) {
                const float v = pixels[4 * k + c];
                if (isfinite(v)) {
                    sum[c] += v;
                } else {
                    ++nonFinite;
                }
            }
        }
        printf("image: mean %.4f %.4f %.4f, non-finite values: %zu\n", sum[0] / count, sum[1] / count,
               sum[2] / count, nonFinite);
        CHECK(vlmFrameBufferSaveToFile(resolved, output));
        printf("saved %s\n", output);
        result = nonFinite == 0 ? 0 : 4;
    }

done:
    free(pixels);
    if (ctx != NULL) {
        vlmContextSetAOV(ctx, VLM_AOV_COLOR, NULL);
    }
    if (haveBox && CornellBoxDestroy(ctx, &box) != VLM_SUCCESS && result == 0) {
        fprintf(stderr, "deleting the scene failed\n");
        result = 1;
    }
    {
        void* objects[] = {gamma, normalization, resolved, colour, ctx};
        size_t k;
        for (k = 0; k < sizeof(objects) / sizeof(objects[0]); ++k) {
            if (objects[k] != NULL && vlmObjectDelete(objects[k]) != VLM_SUCCESS && result == 0) {
                fprintf(stderr, "vlmObjectDelete failed\n");
                result = 1;
            }
        }
    }
    return result;
}
