/*
 * Builds a colour cube that gives one picture the palette and tone curve of another, and applies
 * it to rows of pixels. Samples of both pictures become OKLab colours, and the source lightness
 * goes through the tone curve before clustering, so clusters and cube nodes are compared on the
 * same scale. A plan linking source clusters to reference clusters then drives TChromaMap. The
 * chroma gain comes last before the cube is filled, because its probes run through the finished
 * map.
 */
#include "effects/photo/U_PaletteTransfer.h"
#include "core/U_ParallelFor.h"
#include "effects/photo/U_TetraLookup.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// Per-byte lookups for sample conversion and row mapping. Lo and Up count floats, already
// multiplied by the stride, with red slowest and blue fastest, and must match the order in which
// BuildPaletteTransferLUT writes the table.
struct TByteTables {
    double ByteToLinear[256];
    TTetraAxis Axis[3];  // red, green, blue strides of the 33^3 table
    TByteTables() {
        const int strides[3] = {kTransferGrid * kTransferGrid * 3, kTransferGrid * 3, 3};
        for (int i = 0; i < 256; ++i) {
            ByteToLinear[i] = SRGBToLinear(i / 255.0);
            const float x = float(i) * 32.f / 255.f;
            // Byte 128 gives x = 16.06, so cell 16 and fraction 0.06. The cap at 31 keeps the
            // upper neighbour on node 32, the last of the axis.
            const int idx = std::min(31, int(x));
            for (int c = 0; c < 3; ++c) {
                Axis[c].Lo[i] = idx * strides[c];
                Axis[c].Up[i] = strides[c];
                Axis[c].Frac[i] = x - float(idx);  // byte 255: cell 31, fraction 1
            }
        }
    }
};

const TByteTables& Tables() {
    // Built on first use; C++ guards the initialisation of a local static against concurrent
    // callers, and the tables stay constant afterwards.
    static const TByteTables t;
    return t;
}

double Clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Logarithm of a sum of exponentials. The largest term is factored out, so one exponential is
// exactly 1; without that, inputs such as -1000 and -1001 would underflow to a sum of 0. Needs n
// of at least 1.
double LogSumExp(const double* v, int n) {
    double mx = v[0];
    for (int i = 1; i < n; ++i) mx = std::max(mx, v[i]);
    double s = 0;
    for (int i = 0; i < n; ++i) s += std::exp(v[i] - mx);
    return mx + std::log(s);
}

// Everything the chroma mapping of one colour needs.
struct TChromaMap {
    TGroups SG, RG;
    std::vector<double> P;  // n x m plan, row per source cluster
    double Sigma = 1e-9;
    int n = 0, m = 0;

    // Transported chroma (pa, pb) and the colour's own soft-limited offset (oa, ob).
    void map(double L, double A, double B, double& pa, double& pb, double& oa, double& ob) const {
        // The fixed sizes rest on BuildPaletteTransferLUT asking for at most 20 source clusters
        // and 16 reference clusters; raise them together.
        double e[20], w[20], ha[16], hb[16];
        const TLab c{L, A, B};
        double emin = 0;
        for (int k = 0; k < n; ++k) {
            e[k] = LabDistance(c, SG.C[k]);
            if (k == 0 || e[k] < emin) emin = e[k];
        }
        double wsum = 0;
        for (int k = 0; k < n; ++k) {
            // Soft membership in the source clusters. Subtracting the smallest distance gives the
            // nearest cluster an exponential of 1, so wsum cannot vanish for a colour far from all
            // of them.
            w[k] = std::exp(-(e[k] - emin) / (2 * Sigma)) * SG.W[k];
            wsum += w[k];
        }
        for (int j = 0; j < m; ++j) {
            // Reference chroma is full at the cluster's own lightness and fades linearly to none
            // at black and white: with l = 0.6, a colour at L = 0.8 gets 0.2 / 0.4 = 0.5 of it.
            // The clamp keeps both divisors away from zero.
            const double l = Clamp(RG.C[j].L, 0.05, 0.95);
            const double h = L > l ? (1 - L) / (1 - l) : L / l;
            ha[j] = h * RG.C[j].A;
            hb[j] = h * RG.C[j].B;
        }
        pa = pb = oa = ob = 0;
        for (int k = 0; k < n; ++k) {
            const double q = w[k] / wsum;
            // Negligible clusters are skipped; written as a negation, the test also skips a NaN
            // weight.
            if (!(q >= 0.00001)) continue;
            const double* row = &P[size_t(k) * m];
            double sa = 0, sb = 0;
            for (int j = 0; j < m; ++j) {
                sa += row[j] * ha[j];
                sb += row[j] * hb[j];
            }
            pa += q * sa;
            pb += q * sb;
            const double da = A - SG.C[k].A, db = B - SG.C[k].B;
            const double rho = std::sqrt(da * da + db * db) + 0.000000001;
            // Offsets well below 0.03 pass almost unchanged and long ones level off at 0.03: 0.01
            // becomes about 0.0096, 0.3 becomes 0.03. This keeps local colour variation without
            // letting it outweigh the transported chroma's direction. The tiny term in rho avoids
            // 0 / 0.
            const double t = 0.03 * std::tanh(rho / 0.03) / rho;
            oa += q * da * t;
            ob += q * db * t;
        }
    }
};

// Lightness curve from source quantiles QS to target T, applied with strength tone.
struct TToneMap {
    double QS[17], T[17], tone = 0;
    double operator()(double x) const {
        double y;
        // Outside the outer quantiles the curve goes on with slope 1 instead of flattening.
        if (x <= QS[0]) {
            y = T[0] + (x - QS[0]);
        } else if (x >= QS[16]) {
            y = T[16] + (x - QS[16]);
        } else {
            int k = 1;
            while (k < 16 && x > QS[k]) ++k;
            // Safe to divide only because the quantiles in QS are made strictly increasing when
            // they are filled.
            y = T[k - 1] + (x - QS[k - 1]) / (QS[k] - QS[k - 1]) * (T[k] - T[k - 1]);
        }
        return Clamp(x + tone * (y - x), 0, 1);
    }
};

}  // namespace

double SRGBToLinear(double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); }

double LinearToSRGB(double x) {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    if (x <= 0.0031308) return 12.92 * x;
    return 1.055 * std::pow(x, 0.4166666666666667) - 0.055;
}

double OKLabCbrt(double x) { return x <= 0 ? 0 : std::cbrt(x); }

TLab LinearToOKLab(double r, double g, double b) {
    const double l = OKLabCbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = OKLabCbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = OKLabCbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

// Tells whether the colour fits the linear RGB range, with a small tolerance for rounding. The
// channels are written even when it does not, and they are not clamped here.
bool OKLabToLinear(double L, double A, double B, double& r, double& g, double& b) {
    const double l_ = L + 0.3963377774 * A + 0.2158037573 * B;
    const double m_ = L - 0.1055613458 * A - 0.0638541728 * B;
    const double s_ = L - 0.0894841775 * A - 1.2914855480 * B;
    const double l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
    r = 4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s;
    g = -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s;
    b = -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s;
    auto in = [](double v) { return v >= -0.0001 && v <= 1.0001; };
    return in(r) && in(g) && in(b);
}

// A squared distance, without a root; lightness counts only 0.6, so colour differences weigh more.
// Clustering, plan costs and Sigma all share this squared scale.
double LabDistance(const TLab& p, const TLab& q) {
    const double dl = p.L - q.L, da = p.A - q.A, db = p.B - q.B;
    return 0.6 * dl * dl + da * da + db * db;
}

std::vector<TLab> BytesToLab(const uint8_t* samples, size_t len) {
    const TByteTables& t = Tables();
    // Bytes beyond the last whole triple are dropped: a length of 10 gives 3 colours.
    std::vector<TLab> out(len / 3);
    for (size_t i = 0; i < out.size(); ++i) {
        const uint8_t* p = samples + 3 * i;
        out[i] = LinearToOKLab(t.ByteToLinear[p[0]], t.ByteToLinear[p[1]], t.ByteToLinear[p[2]]);
    }
    return out;
}

// K-means with a fixed start, so equal input gives equal clusters. Empty clusters are left out, so
// the result may hold fewer than k and callers must use its size. W is the plain share of samples,
// whatever chromaWeight is, and adds up to 1.
TGroups ClusterPalette(const std::vector<TLab>& s, int k, double chromaWeight) {
    TGroups res;
    const size_t n = s.size();
    k = int(std::min<size_t>(size_t(std::max(k, 0)), n));
    if (k <= 0) return res;

    TLab mean;
    for (const TLab& p : s) {
        mean.L += p.L;
        mean.A += p.A;
        mean.B += p.B;
    }
    mean.L /= double(n);
    mean.A /= double(n);
    mean.B /= double(n);
    size_t first = 0;
    double best = LabDistance(s[0], mean);
    for (size_t i = 1; i < n; ++i) {
        const double d = LabDistance(s[i], mean);
        if (d < best) best = d, first = i;
    }
    // Farthest-point seeding: each new centre is the sample farthest from all centres so far.
    std::vector<TLab> c{s[first]};
    std::vector<double> dmin(n);
    for (size_t i = 0; i < n; ++i) dmin[i] = LabDistance(s[i], c[0]);
    while (int(c.size()) < k) {
        // With fewer distinct colours than k, every dmin reaches 0 and sample 0 is added again.
        // Ties go to the lower index, so such a duplicate wins no samples in the first round.
        size_t far = 0;
        for (size_t i = 1; i < n; ++i)
            if (dmin[i] > dmin[far]) far = i;
        c.push_back(s[far]);
        for (size_t i = 0; i < n; ++i) dmin[i] = std::min(dmin[i], LabDistance(s[i], s[far]));
    }

    std::vector<double> w(n);
    // Coloured samples pull their centre harder: at weight 12 a chroma of 0.1 counts 2.2 times as
    // much as grey. Weight 0 gives the plain mean.
    for (size_t i = 0; i < n; ++i) w[i] = 1 + chromaWeight * std::sqrt(s[i].A * s[i].A + s[i].B * s[i].B);
    std::vector<double> sw(k), sl(k), sa(k), sb(k);
    std::vector<size_t> cnt(k);
    for (int it = 0; it < 14; ++it) {
        std::fill(sw.begin(), sw.end(), 0.0);
        std::fill(sl.begin(), sl.end(), 0.0);
        std::fill(sa.begin(), sa.end(), 0.0);
        std::fill(sb.begin(), sb.end(), 0.0);
        std::fill(cnt.begin(), cnt.end(), size_t(0));
        for (size_t i = 0; i < n; ++i) {
            int bi = 0;
            double bd = LabDistance(s[i], c[0]);
            for (int j = 1; j < k; ++j) {
                const double d = LabDistance(s[i], c[j]);
                if (d < bd) bd = d, bi = j;
            }
            sw[bi] += w[i];
            sl[bi] += w[i] * s[i].L;
            sa[bi] += w[i] * s[i].A;
            sb[bi] += w[i] * s[i].B;
            ++cnt[bi];
        }
        // A centre without samples stays where it is, which avoids 0 / 0 and lets it win samples
        // in a later round.
        for (int j = 0; j < k; ++j)
            if (cnt[j] > 0) c[j] = {sl[j] / sw[j], sa[j] / sw[j], sb[j] / sw[j]};
    }
    for (int j = 0; j < k; ++j) {
        if (cnt[j] == 0) continue;
        res.C.push_back(c[j]);
        res.W.push_back(double(cnt[j]) / double(n));
    }
    return res;
}

std::vector<double> LightnessQuantiles(const std::vector<TLab>& s) {
    std::vector<double> q(17, 0.0);
    const size_t n = s.size();
    if (n == 0) return q;
    std::vector<double> l(n);
    for (size_t i = 0; i < n; ++i) l[i] = s[i].L;
    std::sort(l.begin(), l.end());
    for (int j = 0; j <= 16; ++j) {
        if (n == 1) {
            q[j] = l[0];
            continue;
        }
        const double x = j / 16.0 * double(n - 1);
        // For 5 samples j = 6 gives x = 1.5, halfway between the second and third. At j = 16 the
        // cap makes i = 3 with fraction 1, so l[i + 1] stays inside.
        const size_t i = std::min<size_t>(size_t(x), n - 2);
        q[j] = l[i] + (x - double(i)) * (l[i + 1] - l[i]);
    }
    return q;
}

TTransferTable BuildPaletteTransferLUT(const TSampleBytes& src, const TSampleBytes& ref, int colors,
                                       int distribution, int tone, int saturation,
                                       std::vector<uint32_t>& palette) {
    palette.clear();
    std::vector<TLab> S = BytesToLab(src.data(), src.size());
    const std::vector<TLab> R = BytesToLab(ref.data(), ref.size());
    // Without samples on either side both the table and the palette come back empty.
    if (S.empty() || R.empty()) return {};

    const double blend = std::clamp(distribution, 0, 100) / 100.0;
    // 50 keeps the mapped chroma, 0 gives grey and 100 doubles it.
    const double chromaFactor = std::clamp(saturation, 0, 100) / 50.0;
    // Runs from 2 clusters at 0 through 9 at 50 to 16 at 100.
    const int refSize = int(platform::Round(std::clamp(colors, 0, 100) / 100.0 * 14)) + 2;

    TToneMap tm;
    tm.tone = std::clamp(tone, 0, 100) / 100.0;
    const std::vector<double> qs = LightnessQuantiles(S), qr = LightnessQuantiles(R);
    // The small ramp separates equal quantiles, as in a flat picture, so the curve never divides
    // by a zero step.
    for (int k = 0; k <= 16; ++k) tm.QS[k] = qs[k] + k * 0.000001;
    // Each step of the reference curve stays within a third and three times the source's step.
    tm.T[0] = 0;
    for (int k = 1; k <= 16; ++k) {
        const double ds = tm.QS[k] - tm.QS[k - 1];
        // A source step of 0.02 allows 0.0067 to 0.06, so a reference step of 0.10 is cut to 0.06.
        tm.T[k] = tm.T[k - 1] + Clamp(qr[k] - qr[k - 1], ds / 3, ds * 3);
    }
    // The curve was summed up from 0; this shift makes its middle meet the reference's median
    // lightness.
    const double shift = qr[8] - tm.T[8];
    for (double& t : tm.T) t = Clamp(t + shift, 0, 1);

    // Must come before clustering: the cube nodes also pass through tm before they are compared
    // with the source clusters.
    for (TLab& p : S) p.L = tm(p.L);

    TChromaMap cm;
    cm.SG = ClusterPalette(S, 20, 0);
    // The chroma weight draws reference centres towards vivid samples, while the source clusters
    // above stay unweighted.
    cm.RG = ClusterPalette(R, refSize, 12);
    const int n = cm.n = int(cm.SG.C.size());
    const int m = cm.m = int(cm.RG.C.size());

    std::vector<double> c(size_t(n) * m);
    double mean = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) mean += c[size_t(i) * m + j] = LabDistance(cm.SG.C[i], cm.RG.C[j]);
    // The mean cost sets the scale of both plans, so their sharpness follows the spread of the
    // colours. The floor covers pictures whose clusters all coincide.
    const double s = std::max(0.000000001, mean / double(size_t(n) * m));

    // Nearest-colour plan.
    std::vector<double> K(size_t(n) * m);
    for (int i = 0; i < n; ++i) {
        const double* ci = &c[size_t(i) * m];
        const double mn = *std::min_element(ci, ci + m);
        double sum = 0;
        // The nearest reference cluster gets 1 before normalising, and one costing 0.1 s more gets
        // exp(-5), about 0.007. The sum is therefore at least 1.
        for (int j = 0; j < m; ++j) sum += K[size_t(i) * m + j] = std::exp(-(ci[j] - mn) / (0.02 * s));
        for (int j = 0; j < m; ++j) K[size_t(i) * m + j] /= sum;
    }

    // Entropic optimal transport in the log domain.
    const double eps = 0.01 * s;
    std::vector<double> f(n, 0.0), g(m, 0.0), v(std::max(n, m));
    for (int it = 0; it < 400; ++it) {
        // Each half step fits one side: f makes the rows add up to the source shares, g the
        // columns to the reference shares. Working with logarithms keeps the small eps from
        // underflowing, and log(W) is finite because ClusterPalette drops empty clusters.
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < m; ++j) v[j] = (g[j] - c[size_t(i) * m + j]) / eps;
            f[i] = eps * (std::log(cm.SG.W[i]) - LogSumExp(v.data(), m));
        }
        for (int j = 0; j < m; ++j) {
            for (int i = 0; i < n; ++i) v[i] = (f[i] - c[size_t(i) * m + j]) / eps;
            g[j] = eps * (std::log(cm.RG.W[j]) - LogSumExp(v.data(), n));
        }
    }
    cm.P.resize(size_t(n) * m);
    for (int i = 0; i < n; ++i) {
        double r = 0;
        double* e = &cm.P[size_t(i) * m];
        for (int j = 0; j < m; ++j) r += e[j] = std::exp((f[i] + g[j] - c[size_t(i) * m + j]) / eps);
        // After the final g step the rows match only approximately, so each is scaled to 1 like
        // the rows of K. Any blend of the two then also adds up to 1: distribution 0 is pure
        // nearest colour, 100 pure transport.
        r = std::max(1e-30, r);
        for (int j = 0; j < m; ++j) e[j] = (1 - blend) * K[size_t(i) * m + j] + blend * e[j] / r;
    }

    double soft = 0;
    for (int i = 0; i < n; ++i) {
        double mn = 0;
        bool any = false;
        for (int j = 0; j < n; ++j) {
            if (j == i) continue;
            const double d = LabDistance(cm.SG.C[i], cm.SG.C[j]);
            if (!any || d < mn) mn = d, any = true;
        }
        soft += mn;
    }
    // Membership width follows the average squared distance from a cluster to its nearest
    // neighbour. A single cluster has none and falls back to the floor.
    cm.Sigma = std::max(0.000000001, 0.35 * soft / n);

    // Chroma gain: scale the transported chroma of every fourth sample to the reference's rms chroma.
    double x2 = 0;
    for (const TLab& p : R) x2 += p.A * p.A + p.B * p.B;
    const double X = std::sqrt(x2 / double(R.size()));
    // Rounds up, so 10 samples give 3 probes, at 0, 4 and 8. Each probe writes its own four slots,
    // which lets them run in parallel.
    const size_t probes = (S.size() + 3) / 4;
    std::vector<double> pr(probes * 4);
    ParallelFor(0, int(probes), [&](int pi) {
        const size_t i = size_t(pi);
        const TLab& p = S[i * 4];
        cm.map(p.L, p.A, p.B, pr[i * 4], pr[i * 4 + 1], pr[i * 4 + 2], pr[i * 4 + 3]);
    });
    double gain = 1;
    // The gain scales only the transported part and not the offset, so one division would miss the
    // target; repeating it closes in.
    for (int round = 0; round < 3; ++round) {
        double sum = 0;
        for (size_t i = 0; i < probes; ++i) {
            const double a = gain * pr[i * 4] + pr[i * 4 + 2], b = gain * pr[i * 4 + 1] + pr[i * 4 + 3];
            sum += a * a + b * b;
        }
        const double rms = std::sqrt(sum / double(probes));
        gain = gain * X / std::max(0.000001, rms);
    }
    // The final gain lies between 1.3 and 3.25, so a reference of low chroma does not push it
    // below 1.3.
    gain = Clamp(gain, 1, 2.5) * 1.3;

    TTransferTable table(kTransferTableSize);
    ParallelFor(0, kTransferGrid, [&](int r) {
        for (int gi = 0; gi < kTransferGrid; ++gi) {
            for (int bi = 0; bi < kTransferGrid; ++bi) {
                const TLab lab = LinearToOKLab(SRGBToLinear(r / 32.0), SRGBToLinear(gi / 32.0), SRGBToLinear(bi / 32.0));
                const double L = tm(lab.L);
                double pa, pb, oa, ob;
                cm.map(L, lab.A, lab.B, pa, pb, oa, ob);
                const double A = (gain * pa + oa) * chromaFactor, B = (gain * pb + ob) * chromaFactor;
                double lr, lg, lb;
                if (!OKLabToLinear(L, A, B, lr, lg, lb)) {
                    // Out of gamut: keep the lightness, shrink the chroma until it fits.
                    double lo = 0, hi = 1;
                    // Halving 12 times finds the factor to within 1/4096. The lower end starts at
                    // 0, a grey of the same lightness.
                    for (int i = 0; i < 12; ++i) {
                        const double mid = (lo + hi) / 2;
                        if (OKLabToLinear(L, mid * A, mid * B, lr, lg, lb)) lo = mid;
                        else hi = mid;
                    }
                    // The last trial may have been one that did not fit, so the channels are
                    // computed again from lo.
                    OKLabToLinear(L, lo * A, lo * B, lr, lg, lb);
                }
                float* out = &table[size_t(r * 1089 + gi * 33 + bi) * 3];
                out[0] = float(LinearToSRGB(lr));
                out[1] = float(LinearToSRGB(lg));
                out[2] = float(LinearToSRGB(lb));
            }
        }
    });

    std::vector<int> order(m);
    std::iota(order.begin(), order.end(), 0);
    // The palette runs from dark to light.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return cm.RG.C[a].L < cm.RG.C[b].L; });
    for (int j : order) {
        double lr, lg, lb;
        OKLabToLinear(cm.RG.C[j].L, cm.RG.C[j].A, cm.RG.C[j].B, lr, lg, lb);
        // LinearToSRGB clamps to 0..1, so a centre outside the gamut still gives 0..255 and cannot
        // spill into the neighbouring channel of the packed colour.
        auto ch = [](double v) { return uint32_t(platform::Round(LinearToSRGB(v) * 255)); };
        palette.push_back((ch(lr) << 16) | (ch(lg) << 8) | ch(lb));
    }
    return table;
}

void ApplyPaletteTransferLUT(const TTransferTable& table, const uint8_t* src, uint8_t* dst, int count,
                             float amount) {
    // An empty table leaves dst untouched.
    if (table.size() < size_t(kTransferTableSize)) return;
    const TByteTables& t = Tables();
    TetraMapRow(table.data(), t.Axis[0], t.Axis[1], t.Axis[2], std::clamp(amount, 0.f, 1.f), src, dst, count);
}
