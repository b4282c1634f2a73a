/*
 * Turns a black-body temperature into colour and derives the matrices between an RGB space and
 * XYZ. On the temperature side, kelvinToRgb calls blackBodyToXyz, which weights planck samples by
 * the rows of one constant table, then converts the sum to linear sRGB. On the matrix side,
 * calcMatrixXyz2Rgb adjusts the white point, has calcMatrixRgb2Xyz build the forward matrix and
 * inverts it. The functions share only read-only data, so they can be called in any order.
 */
#include <orvellcommon/math/Color.h>

#include <cmath>

namespace Orvell
{
namespace
{
// CIE 1931 2-degree standard observer colour-matching functions x, y, z, 380 nm to 780 nm in
// 5 nm steps, rounded to four decimals.
const double s_cie1931[CIE_TABLE_SIZE][3] = {
    {0.0014, 0.0000, 0.0065},  // 380 nm
    {0.0022, 0.0001, 0.0105},  // 385 nm
    {0.0042, 0.0001, 0.0201},  // 390 nm
    {0.0076, 0.0002, 0.0362},  // 395 nm
    {0.0143, 0.0004, 0.0679},  // 400 nm
    {0.0232, 0.0006, 0.1102},  // 405 nm
    {0.0435, 0.0012, 0.2074},  // 410 nm
    {0.0776, 0.0022, 0.3713},  // 415 nm
    {0.1344, 0.0040, 0.6456},  // 420 nm
    {0.2148, 0.0073, 1.0391},  // 425 nm
    {0.2839, 0.0116, 1.3856},  // 430 nm
    {0.3285, 0.0168, 1.6230},  // 435 nm
    {0.3483, 0.0230, 1.7471},  // 440 nm
    {0.3481, 0.0298, 1.7826},  // 445 nm
    {0.3362, 0.0380, 1.7721},  // 450 nm
    {0.3187, 0.0480, 1.7441},  // 455 nm
    {0.2908, 0.0600, 1.6692},  // 460 nm
    {0.2511, 0.0739, 1.5281},  // 465 nm
    {0.1954, 0.0910, 1.2876},  // 470 nm
    {0.1421, 0.1126, 1.0419},  // 475 nm
    {0.0956, 0.1390, 0.8130},  // 480 nm
    {0.0580, 0.1693, 0.6162},  // 485 nm
    {0.0320, 0.2080, 0.4652},  // 490 nm
    {0.0147, 0.2586, 0.3533},  // 495 nm
    {0.0049, 0.3230, 0.2720},  // 500 nm
    {0.0024, 0.4073, 0.2123},  // 505 nm
    {0.0093, 0.5030, 0.1582},  // 510 nm
    {0.0291, 0.6082, 0.1117},  // 515 nm
    {0.0633, 0.7100, 0.0782},  // 520 nm
    {0.1096, 0.7932, 0.0573},  // 525 nm
    {0.1655, 0.8620, 0.0422},  // 530 nm
    {0.2257, 0.9149, 0.0298},  // 535 nm
    {0.2904, 0.9540, 0.0203},  // 540 nm
    {0.3597, 0.9803, 0.0134},  // 545 nm
    {0.4334, 0.9950, 0.0087},  // 550 nm
    {0.5121, 1.0000, 0.0057},  // 555 nm
    {0.5945, 0.9950, 0.0039},  // 560 nm
    {0.6784, 0.9786, 0.0027},  // 565 nm
    {0.7621, 0.9520, 0.0021},  // 570 nm
    {0.8425, 0.9154, 0.0018},  // 575 nm
    {0.9163, 0.8700, 0.0017},  // 580 nm
    {0.9786, 0.8163, 0.0014},  // 585 nm
    {1.0263, 0.7570, 0.0011},  // 590 nm
    {1.0567, 0.6949, 0.0010},  // 595 nm
    {1.0622, 0.6310, 0.0008},  // 600 nm
    {1.0456, 0.5668, 0.0006},  // 605 nm
    {1.0026, 0.5030, 0.0003},  // 610 nm
    {0.9384, 0.4412, 0.0002},  // 615 nm
    {0.8544, 0.3810, 0.0002},  // 620 nm
    {0.7514, 0.3210, 0.0001},  // 625 nm
    {0.6424, 0.2650, 0.0000},  // 630 nm
    {0.5419, 0.2170, 0.0000},  // 635 nm
    {0.4479, 0.1750, 0.0000},  // 640 nm
    {0.3608, 0.1382, 0.0000},  // 645 nm
    {0.2835, 0.1070, 0.0000},  // 650 nm
    {0.2187, 0.0816, 0.0000},  // 655 nm
    {0.1649, 0.0610, 0.0000},  // 660 nm
    {0.1212, 0.0446, 0.0000},  // 665 nm
    {0.0874, 0.0320, 0.0000},  // 670 nm
    {0.0636, 0.0232, 0.0000},  // 675 nm
    {0.0468, 0.0170, 0.0000},  // 680 nm
    {0.0329, 0.0119, 0.0000},  // 685 nm
    {0.0227, 0.0082, 0.0000},  // 690 nm
    {0.0158, 0.0057, 0.0000},  // 695 nm
    {0.0114, 0.0041, 0.0000},  // 700 nm
    {0.0081, 0.0029, 0.0000},  // 705 nm
    {0.0058, 0.0021, 0.0000},  // 710 nm
    {0.0041, 0.0015, 0.0000},  // 715 nm
    {0.0029, 0.0010, 0.0000},  // 720 nm
    {0.0020, 0.0007, 0.0000},  // 725 nm
    {0.0014, 0.0005, 0.0000},  // 730 nm
    {0.0010, 0.0004, 0.0000},  // 735 nm
    {0.0007, 0.0002, 0.0000},  // 740 nm
    {0.0005, 0.0002, 0.0000},  // 745 nm
    {0.0003, 0.0001, 0.0000},  // 750 nm
    {0.0002, 0.0001, 0.0000},  // 755 nm
    {0.0002, 0.0001, 0.0000},  // 760 nm
    {0.0001, 0.0000, 0.0000},  // 765 nm
    {0.0001, 0.0000, 0.0000},  // 770 nm
    {0.0001, 0.0000, 0.0000},  // 775 nm
    {0.0000, 0.0000, 0.0000},  // 780 nm
};

const float COLOR_BALANCE_EPS = 0.001f;

float4 chromaticity(const float2& c) { return make_float4(c.x, c.y, 1.f - c.x - c.y, 0.f); }
}  // namespace

// Hands out the static rows themselves, not a copy; the pointer type carries no row count, so
// callers must stop at CIE_TABLE_SIZE.
const double (*getCie1931Table())[3]
{
    return s_cie1931;
}

double planck(double T, float lambda)
{
    // Nanometres to metres, which makes the result below exitance per metre of wavelength.
    const double l = double(lambda) * 1e-9;
    // At 380 nm the exponent is about 37863 / T, so below roughly 53 K exp overflows to infinity
    // and the result is 0, as it is for T = 0.
    return 3.74183e-16 * std::pow(l, -5.0) / (std::exp(0.014388 / (l * T)) - 1.0);
}

float4 blackBodyToXyz(double T)
{
    float X = 0.f, Y = 0.f, Z = 0.f;
    for (int i = 0; i < CIE_TABLE_SIZE; ++i)
    {
        // Must stay in step with the table rows: i = 0 gives 380 nm, i = 80 gives 780 nm.
        const float lambda = 380.f + 5.f * float(i);
        // The factor is the 5 nm step in metres, so M is the exitance of one band; a different
        // table spacing needs both this and lambda changed.
        const float M = float(planck(T, lambda)) * 5e-9f;
        X += float(double(M) * s_cie1931[i][0]);
        Y += float(double(M) * s_cie1931[i][1]);
        Z += float(double(M) * s_cie1931[i][2]);
    }
    return make_float4(X, Y, Z, 0.f);
}

float4 kelvinToRgb(float T)
{
    const float4 rgb = xyzToSrgb(blackBodyToXyz(double(T)));
    // Reddish light can fall outside sRGB: XYZ (0.65, 0.34, 0.01) gives a blue of about -0.023,
    // which becomes 0. A NaN component passes through, since max returns its second argument when
    // the comparison fails.
    return make_float4(max(0.f, rgb.x), max(0.f, rgb.y), max(0.f, rgb.z), 0.f);
}

Matrix3x3 calcMatrixRgb2Xyz(const float2& red, const float2& green, const float2& blue, const float2& white)
{
    const float4 r = chromaticity(red);
    const float4 g = chromaticity(green);
    const float4 b = chromaticity(blue);
    float4 w = chromaticity(white);
    // Scales white to Y = 1, so its y must not be 0: (0.3127, 0.3290) becomes about (0.950, 1,
    // 1.089).
    w = w / float4(w.y);

    Matrix3x3 n;
    // The primaries form the columns, so n times an RGB vector mixes them.
    n.m_row[0] = make_float4(r.x, g.x, b.x, 0.f);
    n.m_row[1] = make_float4(r.y, g.y, b.y, 0.f);
    n.m_row[2] = make_float4(r.z, g.z, b.z, 0.f);

    // Solves n * scale = w for the amount of each primary that adds up to white. Primaries on one
    // line make n singular, and mtInvert asserts on a determinant of exactly 0.
    const Matrix3x3 m = mtInvert(n);
    const float4 scale = make_float4(dot3F4(m.m_row[0], w), dot3F4(m.m_row[1], w), dot3F4(m.m_row[2], w), 0.f);
    for (int i = 0; i < 3; ++i)
    {
        // Scales column j by its primary's amount, so RGB (1, 1, 1) maps to w.
        for (int j = 0; j < 3; ++j)
            n.m_row[i].s[j] *= scale.s[j];
    }
    return n;
}

Matrix3x3 calcMatrixXyz2Rgb(const float2& red, const float2& green, const float2& blue, const float2& white)
{
    // The weights come from unsigned areas, so they are non-negative and sum to about 1 even for a
    // white outside the triangle.
    const float4 bary = calcBaryCrd(make_float4(white.x, white.y, 0.f, 0.f), make_float4(red.x, red.y, 0.f, 0.f),
                                    make_float4(green.x, green.y, 0.f, 0.f), make_float4(blue.x, blue.y, 0.f, 0.f));
    // A zero weight would zero a column of the forward matrix and make it impossible to invert.
    float u = clamp(bary.x, COLOR_BALANCE_EPS, 1.f - COLOR_BALANCE_EPS);
    float v = clamp(bary.y, COLOR_BALANCE_EPS, 1.f - COLOR_BALANCE_EPS);
    // Clamping u and v can use up blue's share. White on red gives u = 0.999, v = 0.001 and
    // nothing for blue; taking 0.0005 from each leaves 0.9985, 0.0005 and 0.001.
    if (1.f - u - v < COLOR_BALANCE_EPS)
    {
        u -= COLOR_BALANCE_EPS * 0.5f;
        v -= COLOR_BALANCE_EPS * 0.5f;
    }
    const float2 adjusted = red * u + green * v + blue * (1.f - u - v);
    return mtInvert(calcMatrixRgb2Xyz(red, green, blue, adjusted));
}
}  // namespace Orvell
