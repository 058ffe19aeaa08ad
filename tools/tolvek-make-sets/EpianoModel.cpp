#include "EpianoModel.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace
{

using Complex = std::complex<double>;

constexpr double pi = 3.14159265358979323846;

double noteToHz (double midiNote)
{
    return 440.0 * std::pow (2.0, (midiNote - 69.0) / 12.0);
}

// A fixed number in -1..1 per note and salt: tines of one instrument are not all
// cut alike, so their upper modes sit a little apart from note to note.
double noteJitter (int midiNote, uint32_t salt)
{
    uint32_t h = (uint32_t) midiNote * 0x9E3779B1u ^ salt * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return (double) (h & 0xFFFFu) / 32767.5 - 1.0;
}

// Bending modes of a clamped-free beam that carries a point mass at its tip,
// `tipMassRatio` times its own mass. The wave numbers b of the modes solve the
// frequency equation
//     1 + cos b cosh b + m b (cos b sinh b - sin b cosh b) = 0,
// the frequencies go as b squared, and each shape is scaled so that beam and tip
// mass together move with unit modal mass. Without a tip mass the modes sit at
// 1, 6.27 and 17.5 times the fundamental; a mass of a few tine masses holds the
// tip still in the upper modes and lifts them far above it.
struct TipMassCantilever
{
    double tipMassRatio = 0.0;
    double waveNumber[3] {};
    double scale[3] {};

    static double rawShape (double b, double xi)
    {
        const double sigma = (std::cosh (b) + std::cos (b)) / (std::sinh (b) + std::sin (b));
        const double x = b * xi;
        return std::cosh (x) - std::cos (x) - sigma * (std::sinh (x) - std::sin (x));
    }

    explicit TipMassCantilever (double massRatio) : tipMassRatio (massRatio)
    {
        // The frequency equation divided by cosh b, which keeps it finite.
        auto equation = [massRatio] (double b) {
            return 1.0 / std::cosh (b) + std::cos (b)
                + massRatio * b * (std::cos (b) * std::tanh (b) - std::sin (b));
        };
        int found = 0;
        for (double b = 0.01; found < 3 && b < 30.0; b += 0.01)
        {
            double lo = b, hi = b + 0.01;
            if ((equation (lo) < 0.0) == (equation (hi) < 0.0))
                continue;
            for (int i = 0; i < 60; ++i)
            {
                const double mid = 0.5 * (lo + hi);
                ((equation (lo) < 0.0) == (equation (mid) < 0.0) ? lo : hi) = mid;
            }
            waveNumber[found++] = 0.5 * (lo + hi);
        }
        for (int m = 0; m < 3; ++m)
        {
            // Simpson's rule over the beam, plus the tip mass.
            const int steps = 400;
            double integral = 0.0;
            for (int i = 0; i <= steps; ++i)
            {
                const double v = rawShape (waveNumber[m], (double) i / steps);
                integral += (i == 0 || i == steps ? 1.0 : (i % 2 ? 4.0 : 2.0)) * v * v;
            }
            integral /= 3.0 * steps;
            const double tip = rawShape (waveNumber[m], 1.0);
            scale[m] = 1.0 / std::sqrt (integral + tipMassRatio * tip * tip);
        }
    }

    double shape (int mode, double xi) const { return scale[mode] * rawShape (waveNumber[mode], xi); }
    double frequencyRatio (int mode) const
    {
        return (waveNumber[mode] / waveNumber[0]) * (waveNumber[mode] / waveNumber[0]);
    }
};

// One vibrating component as the strike sees it and the pickup hears it.
struct TineMode
{
    double dampedHz = 0.0; // frequency of the free, damped vibration
    double decayRate = 0.0; // amplitude decay per second (1 / time constant)
    double strikeShape = 0.0; // mode shape at the hammer
    double tipShape = 0.0; // mode shape at the pickup
    double forceShare = 1.0; // part of the hammer's force the mode receives
    bool fundamental = false; // one of the two tine-and-bar modes at the key's pitch
    bool fastFundamental = false; // of those, the anti-phase one that the clamp's losses damp
};

struct StrikeResult
{
    std::vector<double> tipDuringContact; // tip displacement at the rendering rate, from the first touch
    double contactEnd = 0.0; // seconds after the first touch
    std::vector<Complex> amplitude; // per mode: q(t) = Re(amplitude * exp((-decay + j w)(t - contactEnd)))
};

constexpr double hammerMass = 1.0;
constexpr double tineModalMass = 3.0; // per mode, in hammer masses
constexpr double feltExponent = 2.8; // felt stiffens as it is compressed
constexpr double feltLoss = 0.3; // hysteresis: the felt gives back less than it took

// The felt stiffness for which a hammer at speed 1 stays on a rigid target for contactSeconds.
double feltStiffness (double contactSeconds)
{
    const double p = feltExponent;
    // integral of du / sqrt(1 - u^(p+1)) over 0..1
    const double shapeIntegral = std::tgamma (1.0 / (p + 1.0)) * std::sqrt (pi)
        / (std::tgamma (1.0 / (p + 1.0) + 0.5) * (p + 1.0));
    const double maxCompression = contactSeconds / (2.0 * shapeIntegral);
    return (p + 1.0) * hammerMass / (2.0 * std::pow (maxCompression, p + 1.0));
}

// Hammer and tine modes integrated together while they touch (fourth-order
// Runge-Kutta, many steps per output sample), then handed over as free decays.
StrikeResult simulateStrike (const std::vector<TineMode>& modes, double hammerSpeed, double stiffness,
                             double renderRate, int substeps)
{
    const size_t count = modes.size();
    const size_t stateSize = 2 + 2 * count;
    const double dt = 1.0 / (renderRate * substeps);

    std::vector<double> omega0Squared (count);
    for (size_t j = 0; j < count; ++j)
    {
        const double w = 2.0 * pi * modes[j].dampedHz;
        omega0Squared[j] = w * w + modes[j].decayRate * modes[j].decayRate;
    }

    auto derivative = [&] (const std::vector<double>& s, std::vector<double>& d) {
        double strikeDisplacement = 0.0, strikeVelocity = 0.0;
        for (size_t j = 0; j < count; ++j)
        {
            strikeDisplacement += modes[j].strikeShape * s[2 + 2 * j];
            strikeVelocity += modes[j].strikeShape * s[3 + 2 * j];
        }
        const double compression = s[0] - strikeDisplacement;
        double force = 0.0;
        if (compression > 0.0)
            force = std::max (0.0, stiffness * std::pow (compression, feltExponent) * (1.0 + feltLoss * (s[1] - strikeVelocity)));
        d[0] = s[1];
        d[1] = -force / hammerMass;
        for (size_t j = 0; j < count; ++j)
        {
            d[2 + 2 * j] = s[3 + 2 * j];
            d[3 + 2 * j] = -2.0 * modes[j].decayRate * s[3 + 2 * j] - omega0Squared[j] * s[2 + 2 * j]
                + modes[j].forceShare * modes[j].strikeShape * force / tineModalMass;
        }
        return compression;
    };

    std::vector<double> s (stateSize, 0.0), k1 (stateSize), k2 (stateSize), k3 (stateSize), k4 (stateSize),
        tmp (stateSize);
    s[1] = hammerSpeed;

    StrikeResult result;
    const long maxSteps = (long) (0.03 * renderRate * substeps);
    long step = 0;
    bool touching = true;
    while (touching && step < maxSteps)
    {
        if (step % substeps == 0)
        {
            double tip = 0.0;
            for (size_t j = 0; j < count; ++j)
                tip += modes[j].tipShape * s[2 + 2 * j];
            result.tipDuringContact.push_back (tip);
        }

        derivative (s, k1);
        for (size_t i = 0; i < stateSize; ++i)
            tmp[i] = s[i] + 0.5 * dt * k1[i];
        derivative (tmp, k2);
        for (size_t i = 0; i < stateSize; ++i)
            tmp[i] = s[i] + 0.5 * dt * k2[i];
        derivative (tmp, k3);
        for (size_t i = 0; i < stateSize; ++i)
            tmp[i] = s[i] + dt * k3[i];
        derivative (tmp, k4);
        for (size_t i = 0; i < stateSize; ++i)
            s[i] += dt / 6.0 * (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]);
        ++step;

        double strikeDisplacement = 0.0;
        for (size_t j = 0; j < count; ++j)
            strikeDisplacement += modes[j].strikeShape * s[2 + 2 * j];
        touching = s[0] - strikeDisplacement > 0.0;
    }

    result.contactEnd = (double) step * dt;
    for (size_t j = 0; j < count; ++j)
    {
        const double q = s[2 + 2 * j], v = s[3 + 2 * j];
        const double w = 2.0 * pi * modes[j].dampedHz;
        result.amplitude.push_back (Complex (q, -(v + modes[j].decayRate * q) / w));
    }
    return result;
}

// Second-order low-pass: the pickup coil's inductance against the cable's capacitance.
void applyCoil (std::vector<double>& x, double cutoffHz, double q, double sampleRate)
{
    const double w0 = 2.0 * pi * cutoffHz / sampleRate;
    const double alpha = std::sin (w0) / (2.0 * q);
    const double c = std::cos (w0);
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 - c) / 2.0 / a0, b1 = (1.0 - c) / a0, b2 = b0;
    const double a1 = -2.0 * c / a0, a2 = (1.0 - alpha) / a0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (double& v : x)
    {
        const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = v;
        y2 = y1;
        y1 = y;
        v = y;
    }
}

// Kaiser-windowed sinc for bringing an oversampled signal back to the output rate.
std::vector<double> decimationFilter (int factor)
{
    const int half = 24 * factor;
    const double beta = 9.0;
    const double cutoff = 0.45 / factor; // cycles per oversampled sample
    auto besselI0 = [] (double x) {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 40; ++k)
        {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    };
    std::vector<double> h (2 * half + 1);
    double total = 0.0;
    for (int i = -half; i <= half; ++i)
    {
        const double t = (double) i / half;
        const double window = besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - t * t))) / besselI0 (beta);
        const double sinc = i == 0 ? 2.0 * cutoff : std::sin (2.0 * pi * cutoff * i) / (pi * i);
        h[(size_t) (i + half)] = sinc * window;
        total += h[(size_t) (i + half)];
    }
    for (double& v : h)
        v /= total;
    return h;
}

// The flux through the coil as the tip passes the pole: a bell around the pole's
// axis, which lies poleOffset away from the tine's rest position.
inline double poleFlux (double tip, double poleOffset)
{
    const double u = tip - poleOffset;
    return 1.0 / (1.0 + u * u);
}

constexpr int lowestNote = 22, highestNote = 106; // the range the sets cover
constexpr int hardestFeltNote = 74; // where the hammers' felt is hardest
constexpr int heavyHammerNote = 60, lightestHammerNote = 88; // the hammers' weight falls between these
constexpr int treblePickupNote = 82; // from here up the pickups move towards the tines
constexpr double shortestNaturalSeconds = 1.2; // unlooped sound of the shortest zones

// The hammer moves as fast as the key is struck, above the least speed the action gives it.
double hammerSpeedFor (int velocity, const EpianoVoicing& voicing)
{
    return voicing.hammerSpeedFloor + (1.0 - voicing.hammerSpeedFloor) * (double) velocity / 127.0;
}

// Where a note sits between two keys: 0 up to the first, 1 from the second on.
double registerBlend (int midiNote, int fromNote, int toNote)
{
    return std::clamp (((double) midiNote - fromNote) / (double) (toNote - fromNote), 0.0, 1.0);
}

// A quantity that changes by the same factor per key between two values (blend 0..1).
double geometricBlend (double from, double to, double blend)
{
    return from * std::pow (to / from, blend);
}

// Contact time at full hammer speed. Each hammer's felt is matched to its tine, so
// the blow lasts about the same part of the tine's period: less towards the
// middle treble, where the felt is hardest (a short blow rings the tine's second
// bending mode, the bell of the strike), and more again in the top octaves, whose
// softer felt holds the short tines' swing back.
double contactSecondsFor (int midiNote, double fundamentalHz, const EpianoVoicing& voicing)
{
    const double periods = midiNote < hardestFeltNote
        ? geometricBlend (voicing.contactPeriodsInBass, voicing.contactPeriodsHardest,
                          registerBlend (midiNote, lowestNote, hardestFeltNote))
        : geometricBlend (voicing.contactPeriodsHardest, voicing.contactPeriodsAtTop,
                          registerBlend (midiNote, hardestFeltNote, highestNote));
    return voicing.contactScale * periods / fundamentalHz;
}

// The pickups of the top octaves sit nearer their tines' axis: the small swing of a
// short tine then still crosses the steep middle of the pole's field.
double poleOffsetFor (int midiNote, const EpianoVoicing& voicing)
{
    const double blend = registerBlend (midiNote, treblePickupNote, highestNote);
    return voicing.poleOffset + (voicing.poleOffsetAtTop - voicing.poleOffset) * blend;
}

// Decay rate of the tine-and-bar mode's amplitude (1/s): internal friction takes
// the same share of the energy every cycle, so it grows with the frequency; the
// clamp and the air add a rate of their own. The sum shortens the decay faster
// up the keyboard than either alone.
double sustainDecayRate (double fundamentalHz, const EpianoVoicing& voicing)
{
    return voicing.airLoss + pi * fundamentalHz / voicing.tineQ;
}

// Tip swing at velocity 127, in pole widths. The hammer leaves every tine's tip with
// about the same speed, so the swing goes as 1 / f; and the felt, a spring between
// hammer and tine, passes the blow through a low-pass at about 1 / (2 x contact
// time), which holds the short, stiff treble tines back further. The upper treble's
// hammers are lighter: they bring less momentum to their tines.
double swingFor (int midiNote, double fundamentalHz, const EpianoVoicing& voicing)
{
    const double cornerHz = 0.5 / contactSecondsFor (midiNote, fundamentalHz, voicing);
    const double transfer = 1.0 / (1.0 + (fundamentalHz / cornerHz) * (fundamentalHz / cornerHz));
    const double hammerWeight =
        geometricBlend (1.0, voicing.lightestHammerWeight, registerBlend (midiNote, heavyHammerNote, lightestHammerNote));
    return voicing.swingInBass
        * std::pow (noteToHz (lowestNote) / fundamentalHz * transfer * hammerWeight, voicing.swingExponent);
}

double coilQFor (int midiNote, const EpianoVoicing& voicing)
{
    return geometricBlend (voicing.coilQInBass, voicing.coilQInTreble, registerBlend (midiNote, lowestNote, highestNote));
}

// The tine and its tone bar, tuned alike and joined through a lossy clamp, move
// as two modes at the key's pitch: in phase, barely damped (the long sustain),
// and against each other, damped fast by the clamp (the prompt first sound).
// Above them the tine's own second and third bending modes ring briefly; they
// make the bell of the strike.
std::vector<TineMode> tineModes (int midiNote, double fundamentalHz, const EpianoVoicing& voicing,
                                 double slowTime, double fastTime, double barShare, double renderRate)
{
    const TipMassCantilever beam (voicing.tipMassRatio);
    const double x = voicing.strikePoint;

    std::vector<TineMode> modes;
    TineMode slow;
    slow.dampedHz = fundamentalHz;
    slow.decayRate = 1.0 / slowTime;
    slow.strikeShape = beam.shape (0, x);
    slow.tipShape = beam.shape (0, 1.0);
    slow.forceShare = barShare;
    slow.fundamental = true;
    modes.push_back (slow);

    if (barShare < 1.0)
    {
        TineMode fast = slow;
        fast.decayRate = 1.0 / fastTime;
        fast.forceShare = 1.0 - barShare;
        fast.fastFundamental = true;
        modes.push_back (fast);
    }

    for (int m = 1; m < 3; ++m)
    {
        TineMode upper;
        upper.dampedHz = beam.frequencyRatio (m) * (1.0 + 0.005 * noteJitter (midiNote, (uint32_t) m))
            * fundamentalHz;
        if (upper.dampedHz > 0.45 * renderRate)
            continue; // beyond what the rendering rate holds; it would only alias
        upper.decayRate = pi * upper.dampedHz / voicing.upperModeQ;
        upper.strikeShape = beam.shape (m, x);
        upper.tipShape = beam.shape (m, 1.0);
        modes.push_back (upper);
    }
    return modes;
}

int oversamplingFor (double fundamentalHz, double harmonics, double sampleRate)
{
    int factor = 1;
    while (factor < 16 && harmonics * fundamentalHz > 0.45 * factor * sampleRate)
        factor *= 2;
    return factor;
}

// How the pickup signal is laid out in time. For a looped zone the fundamental is
// read from a table of one loop (`periods` periods in `loopLength` samples) so
// that the loop repeats exactly; from `pureStart` on the tip swings with a fixed
// amplitude and the level falls by exactly `logDecay` per sample, which is what
// the stored loop gain goes on doing after the loop's end.
struct ToneLayout
{
    size_t length = 0; // output samples to produce
    bool looped = false;
    uint32_t loopLength = 0;
    uint32_t periods = 0;
    double logDecay = 0.0; // natural log of the level change per output sample
    size_t blendStart = 0;
    size_t pureStart = 0;
};

std::vector<double> renderPickup (const std::vector<TineMode>& modes, double fundamentalHz, const EpianoVoicing& voicing,
                                  double coilQ, double poleOffset, double poleWidth, double hammerSpeed, double stiffness, int factor,
                                  double sampleRate, const ToneLayout& layout, double& contactSeconds)
{
    const double rate = sampleRate * factor;
    const StrikeResult strike = simulateStrike (modes, hammerSpeed, stiffness, rate, std::max (4, 64 / factor));
    contactSeconds = strike.contactEnd;

    const std::vector<double> fir = factor > 1 ? decimationFilter (factor) : std::vector<double> { 1.0 };
    const size_t half = fir.size() / 2;
    const size_t total = layout.length * (size_t) factor + half + 1;

    // The fundamental's two components, as one complex envelope at the tip, with
    // the carrier counted from sample 0 of the zone.
    const double omega = 2.0 * pi * fundamentalHz;
    Complex slowAmplitude, fastAmplitude;
    double slowRate = 0.0, fastRate = 0.0;
    struct Upper
    {
        Complex value;
        Complex rotation;
    };
    std::vector<Upper> uppers;
    const size_t first = strike.tipDuringContact.size(); // first sample after the contact
    const double firstTime = (double) first / rate - strike.contactEnd;
    for (size_t j = 0; j < modes.size(); ++j)
    {
        const Complex a = strike.amplitude[j] * modes[j].tipShape / poleWidth;
        if (modes[j].fundamental)
        {
            const Complex carried = a * std::polar (1.0, -omega * strike.contactEnd);
            (modes[j].fastFundamental ? fastAmplitude : slowAmplitude) = carried;
            (modes[j].fastFundamental ? fastRate : slowRate) = modes[j].decayRate;
        }
        else
        {
            const Complex pole (-modes[j].decayRate / rate, 2.0 * pi * modes[j].dampedHz / rate);
            uppers.push_back ({ a * std::exp (pole * ((double) first - strike.contactEnd * rate)), std::exp (pole) });
        }
    }

    auto envelopeAt = [&] (double seconds) {
        return slowAmplitude * std::exp (-slowRate * seconds) + fastAmplitude * std::exp (-fastRate * seconds);
    };

    const size_t tableSize = (size_t) layout.loopLength * (size_t) factor;
    std::vector<Complex> carrierTable;
    if (layout.looped)
    {
        carrierTable.resize (tableSize);
        for (size_t i = 0; i < tableSize; ++i)
            carrierTable[i] = std::polar (1.0, 2.0 * pi * (double) i / (double) tableSize);
    }

    const size_t blendStart = layout.blendStart * (size_t) factor;
    const size_t pureStart = layout.pureStart * (size_t) factor;
    const double logDecay = layout.logDecay / factor;
    const Complex anchor = layout.looped ? envelopeAt ((double) pureStart / rate - strike.contactEnd) : Complex();
    const double anchorLog = std::log (std::abs (anchor));
    const double anchorPhase = std::arg (anchor);

    std::vector<double> pickup (total, 0.0);
    double previousFlux = poleFlux (0.0, poleOffset);
    double slowDecay = std::exp (-slowRate * firstTime), fastDecay = std::exp (-fastRate * firstTime);
    const double slowStep = std::exp (-slowRate / rate), fastStep = std::exp (-fastRate / rate);

    for (size_t m = 0; m < total; ++m)
    {
        double tip = 0.0;
        double level = 1.0;
        if (m < first)
        {
            tip = strike.tipDuringContact[m] / poleWidth;
        }
        else
        {
            double blend = 0.0;
            if (layout.looped && m >= pureStart)
                blend = 1.0;
            else if (layout.looped && m >= blendStart)
                blend = 0.5 - 0.5 * std::cos (pi * (double) (m - blendStart) / (double) (pureStart - blendStart));

            Complex envelope = slowAmplitude * slowDecay + fastAmplitude * fastDecay;
            if (blend > 0.0)
            {
                // Glide from the natural envelope to the fixed one of the loop.
                double phaseGap = anchorPhase - std::arg (envelope);
                phaseGap -= 2.0 * pi * std::round (phaseGap / (2.0 * pi));
                const double logAmplitude = (1.0 - blend) * std::log (std::abs (envelope)) + blend * anchorLog;
                envelope = blend >= 1.0 ? anchor
                                        : std::polar (std::exp (logAmplitude), std::arg (envelope) + blend * phaseGap);
                level = std::exp (blend * ((double) m - (double) pureStart) * logDecay);
            }

            const Complex carrier = layout.looped
                ? carrierTable[(size_t) (((uint64_t) layout.periods * m) % tableSize)]
                : std::polar (1.0, omega * (double) m / rate);
            tip = (envelope * carrier).real();

            double upperTip = 0.0;
            for (auto& u : uppers)
            {
                upperTip += u.value.real();
                u.value *= u.rotation;
            }
            tip += (1.0 - blend) * upperTip;

            slowDecay *= slowStep;
            fastDecay *= fastStep;
        }

        const double flux = poleFlux (tip, poleOffset);
        pickup[m] = level * (flux - previousFlux) * factor;
        previousFlux = flux;
    }

    std::vector<double> out (layout.length, 0.0);
    for (size_t n = 0; n < layout.length; ++n)
    {
        const size_t centre = n * (size_t) factor;
        double sum = 0.0;
        for (size_t k = 0; k < fir.size(); ++k)
        {
            const long index = (long) centre + (long) half - (long) k;
            if (index >= 0)
                sum += fir[k] * pickup[(size_t) index];
        }
        out[n] = sum;
    }

    applyCoil (out, voicing.coilCutoffHz, coilQ, sampleRate);
    return out;
}

// The pole width, in the model's length unit, for which the hardest strike swings
// the tip `swing` pole widths.
double poleWidthFor (const std::vector<TineMode>& modes, const EpianoVoicing& voicing, double swing, double stiffness, double renderRate, int factor)
{
    const StrikeResult loudest = simulateStrike (modes, hammerSpeedFor (127, voicing), stiffness, renderRate, std::max (4, 64 / factor));
    Complex loudestTip;
    for (size_t j = 0; j < modes.size(); ++j)
        if (modes[j].fundamental)
            loudestTip += loudest.amplitude[j] * modes[j].tipShape;
    return std::abs (loudestTip) / swing;
}

} // namespace

LoopChoice chooseLoop (double targetHz, double sampleRate, uint32_t minimumLength, uint32_t maximumLength,
                       double toleranceCents)
{
    LoopChoice best;
    best.centsError = 1.0e9;
    for (uint32_t length = minimumLength; length <= maximumLength; ++length)
    {
        const double exactPeriods = (double) length * targetHz / sampleRate;
        const uint32_t periods = (uint32_t) std::lround (exactPeriods);
        if (periods == 0)
            continue;
        const double hz = (double) periods * sampleRate / (double) length;
        const double cents = 1200.0 * std::log2 (hz / targetHz);
        if (std::fabs (cents) < std::fabs (best.centsError))
        {
            best = { length, periods, hz, cents };
            if (std::fabs (cents) <= toleranceCents)
                break;
        }
    }
    return best;
}

size_t chooseLoopStart (const std::vector<int16_t>& samples, size_t firstStart, size_t lastStart, uint32_t loopLength,
                        double loopGain)
{
    size_t best = firstStart;
    double bestCost = 1.0e300;
    for (size_t s = firstStart; s <= lastStart; ++s)
    {
        // What a player reads across the pass: the loop's last two samples, then
        // its first two one loop gain lower.
        const double beforeLast = samples[s + loopLength - 2], last = samples[s + loopLength - 1];
        const double first = loopGain * samples[s], second = loopGain * samples[s + 1];
        const double bend = std::max (std::fabs (first - 2.0 * last + beforeLast), std::fabs (second - 2.0 * first + last));
        // The sample read just before the pass heads for the loop's first sample at
        // the gain before the pass: off the waveform by up to (1 - loopGain) times it,
        // which bends the signal by twice that.
        const double offWaveform = 2.0 * (1.0 - loopGain) * std::fabs ((double) samples[s]);
        if (bend + offWaveform < bestCost)
        {
            bestCost = bend + offWaveform;
            best = s;
        }
    }
    return best;
}

double storedLoopGain (uint32_t loopDecay)
{
    return (double) (1.0f + (float) loopDecay / -1000000.0f);
}

double EpianoModel::sustainZoneSeconds (int midiNote) const
{
    const double byRange = geometricBlend (4.5, 2.2, registerBlend (midiNote, lowestNote, highestNote));
    // The top tines die within a second or two: their loop starts while they still
    // sound, but never within the first second, whose timbre is the tine's own.
    const double decaySeconds = 1.0 / sustainDecayRate (noteToHz (midiNote), voicing);
    return std::min (byRange, std::max (shortestNaturalSeconds, 2.5 * decaySeconds));
}

RenderedZone EpianoModel::renderSustainZone (int midiNote, int velocity) const
{
    RenderedZone zone;
    const double keyHz = noteToHz (midiNote);
    const size_t targetLength = (size_t) std::lround (sustainZoneSeconds (midiNote) * sampleRate);
    const uint32_t periodSamples = (uint32_t) std::ceil (sampleRate / keyHz);

    // A loop short enough that one pass loses under a tenth of the level.
    const double decaySeconds = 1.0 / sustainDecayRate (keyHz, voicing);
    const uint32_t shortestLoop = (uint32_t) std::min (1024.0, 0.08 * decaySeconds * sampleRate);
    const LoopChoice loop = chooseLoop (keyHz, sampleRate, std::max (shortestLoop, periodSamples),
                                        (uint32_t) (targetLength / 4), 0.25);
    zone.looped = true;
    zone.loopLength = loop.length;
    zone.fundamentalHz = loop.frequencyHz;

    const double slowTime = 1.0 / sustainDecayRate (loop.frequencyHz, voicing);
    const double fastTime = 0.12 * slowTime + 0.02;
    const int factor = oversamplingFor (loop.frequencyHz, 8.0, sampleRate);
    const std::vector<TineMode> modes =
        tineModes (midiNote, loop.frequencyHz, voicing, slowTime, fastTime, voicing.barShare, sampleRate * factor);

    // The loop's gain per pass, as it will be stored, sets the decay inside the loop.
    const double naturalGain = std::exp (-(double) loop.length / (slowTime * sampleRate));
    zone.loopDecay = (uint32_t) std::lround ((1.0 - naturalGain) * 1.0e6);
    const double gain = storedLoopGain (zone.loopDecay);

    ToneLayout layout;
    layout.looped = true;
    layout.loopLength = loop.length;
    layout.periods = loop.periods;
    layout.logDecay = std::log (gain) / (double) loop.length;
    const size_t preRoll = 1024; // settles the decimation and coil filters on the repeating signal
    const size_t earliestLoop = targetLength - loop.length - periodSamples;
    layout.pureStart = earliestLoop - preRoll;
    layout.blendStart = layout.pureStart - (size_t) (0.15 * sampleRate);
    layout.length = earliestLoop + 2 * (size_t) loop.length;

    const double stiffness = feltStiffness (contactSecondsFor (midiNote, loop.frequencyHz, voicing));
    const double poleWidth = poleWidthFor (modes, voicing, swingFor (midiNote, loop.frequencyHz, voicing), stiffness, sampleRate * factor, factor);

    std::vector<double> out = renderPickup (modes, loop.frequencyHz, voicing, coilQFor (midiNote, voicing), poleOffsetFor (midiNote, voicing), poleWidth,
                                            hammerSpeedFor (velocity, voicing),
                                            stiffness, factor, sampleRate, layout, zone.contactSeconds);

    // The loop may start anywhere within one loop's length of the earliest start;
    // which sample it starts on is chosen once the zone is quantised (chooseLoopStart).
    zone.firstLoopStart = earliestLoop;
    zone.lastLoopStart = earliestLoop + loop.length - 1;
    out.resize (zone.lastLoopStart + loop.length);
    zone.samples = std::move (out);
    return zone;
}

RenderedZone EpianoModel::renderTineStrike (int midiNote, int velocity, double lengthSeconds) const
{
    RenderedZone zone;
    const double keyHz = noteToHz (midiNote);
    zone.fundamentalHz = keyHz;

    const int factor = oversamplingFor (keyHz, 5.0, sampleRate);
    const double tineTime = 0.09 * std::pow (2.0, -((double) midiNote - 33.0) / 48.0);
    const std::vector<TineMode> modes = tineModes (midiNote, keyHz, voicing, tineTime, tineTime, 1.0, sampleRate * factor);

    ToneLayout layout;
    layout.length = (size_t) std::lround (lengthSeconds * sampleRate);

    const double stiffness = feltStiffness (contactSecondsFor (midiNote, keyHz, voicing));
    const double poleWidth = poleWidthFor (modes, voicing, swingFor (midiNote, keyHz, voicing), stiffness, sampleRate * factor, factor);

    std::vector<double> out = renderPickup (modes, keyHz, voicing, coilQFor (midiNote, voicing), poleOffsetFor (midiNote, voicing), poleWidth,
                                            hammerSpeedFor (velocity, voicing), stiffness,
                                            factor, sampleRate, layout, zone.contactSeconds);

    // Fade the last 40 % to silence: the voice stops where the zone ends.
    const size_t fadeStart = out.size() * 6 / 10;
    const double fadeLength = (double) (out.size() - 1 - fadeStart);
    for (size_t n = fadeStart; n < out.size(); ++n)
        out[n] *= 0.5 + 0.5 * std::cos (pi * (double) (n - fadeStart) / fadeLength);

    zone.samples = std::move (out);
    return zone;
}
