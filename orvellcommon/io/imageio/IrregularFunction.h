#pragma once
// A piecewise-linear function over irregularly spaced, ascending sample positions.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace Orvell
{
// p x (1 - t) + q x t with t and 1 - t in single precision, the products and the sum in double.
inline double irregularLerp(double p, double q, double t)
{
    const float tf = static_cast<float>(t);
    const float s = 1.f - tf;
    return p * static_cast<double>(s) + q * static_cast<double>(tf);
}

template <typename T>
class IrregularFunction
{
public:
    // Copies n positions and n values (n at least 1; positions ascending, neighbours may be equal).
    IrregularFunction(const T* x, const T* y, int n)
    {
        if (n > 0)
        {
            m_x.assign(x, x + n);
            m_y.assign(y, y + n);
        }
    }

    // The first value at or before the first position, the last at or after the last one, and
    // linear interpolation between the neighbours that enclose t otherwise.
    T eval(T t) const
    {
        if (m_x.empty())
            return T(0);
        if (!(m_x.front() < t))
            return m_y.front();
        if (!(t < m_x.back()))
            return m_y.back();
        // m_x[0] < t < m_x[n - 1]: the first greater position lies in 1 .. n - 1.
        const std::size_t i = static_cast<std::size_t>(std::upper_bound(m_x.begin(), m_x.end(), t) - m_x.begin()) - 1;
        const T f = (t - m_x[i]) / (m_x[i + 1] - m_x[i]);
        return static_cast<T>(irregularLerp(m_y[i], m_y[i + 1], f));
    }

    const std::vector<T>& positions() const { return m_x; }
    const std::vector<T>& values() const { return m_y; }

private:
    std::vector<T> m_x;
    std::vector<T> m_y;
};
}  // namespace Orvell
