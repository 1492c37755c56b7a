// Writes the program's success sound, a short two-chord fanfare, as a 16-bit mono
// wave file: make_tada <output.wav>. Run at build time, so the sound is made here and
// not taken from anywhere.
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRate = 22050;
constexpr double kPi = 3.14159265358979323846;

// Adds a chord with a brass-like timbre: a short attack, a slight vibrato and an
// exponential decay, starting at `start` seconds and lasting `length` seconds.
void AddChord(std::vector<double>& out, double start, double length, const std::vector<double>& freqs,
              double decay) {
    static const double harmonics[] = {1.0, 0.55, 0.32, 0.18, 0.09};
    const int first = static_cast<int>(start * kRate);
    const int n = static_cast<int>(length * kRate);
    if (static_cast<int>(out.size()) < first + n) out.resize(first + n, 0.0);
    for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double attack = std::min(1.0, t / 0.012);
        const double release = std::min(1.0, (length - t) / 0.04);
        const double env = attack * release * std::exp(-decay * t);
        const double vibrato = 1.0 + 0.004 * std::sin(2 * kPi * 5.5 * t) * std::min(1.0, t / 0.2);
        double v = 0;
        for (double f : freqs)
            for (int h = 0; h < 5; ++h) v += harmonics[h] * std::sin(2 * kPi * f * (h + 1) * vibrato * t);
        out[first + i] += env * v / freqs.size();
    }
}

void Put16(std::FILE* f, unsigned v) {
    std::fputc(v & 0xff, f);
    std::fputc((v >> 8) & 0xff, f);
}
void Put32(std::FILE* f, std::uint32_t v) {
    Put16(f, v & 0xffff);
    Put16(f, v >> 16);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_tada <output.wav>\n");
        return 2;
    }
    std::vector<double> samples;
    // "ta": a short G major chord; "da": a long C major chord an octave wide.
    AddChord(samples, 0.0, 0.13, {392.00, 493.88, 587.33}, 6.0);
    AddChord(samples, 0.16, 0.90, {523.25, 659.25, 783.99, 1046.50}, 3.2);
    double peak = 0;
    for (double s : samples) peak = std::max(peak, std::fabs(s));
    const double scale = peak > 0 ? 0.8 * 32767 / peak : 0;

    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    Put32(f, 36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    Put32(f, 16);
    Put16(f, 1);  // PCM
    Put16(f, 1);  // mono
    Put32(f, kRate);
    Put32(f, kRate * 2);
    Put16(f, 2);
    Put16(f, 16);
    std::fwrite("data", 1, 4, f);
    Put32(f, dataBytes);
    for (double s : samples) {
        const long v = std::lround(s * scale);
        Put16(f, static_cast<unsigned>(static_cast<std::int16_t>(v)) & 0xffff);
    }
    const bool ok = std::fflush(f) == 0 && !std::ferror(f);
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "%s: cannot write\n", argv[1]);
        return 1;
    }
    return 0;
}
