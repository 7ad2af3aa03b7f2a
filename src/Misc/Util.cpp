/*
 * Supplies small helpers for signal buffers, velocity and detune curves, file names, process ids
 * and rtosc messages. The functions are mostly independent and need no call order; the two globals
 * are defined here but not touched by them. Two chains exist: interpolate ends the process through
 * assertionFailed on a bad position, and os_pid_as_padded_string takes its width from
 * os_guess_pid_length.
 */
#include "Util.h"

#include <rtosc.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

std::atomic<uint32_t> prng_state{0x1234};

int isPlugin = 0;

// Never returns, which is what keeps interpolate from reading out of bounds after a failed check.
void assertionFailed(const char* expression, const char* file, int line, const char* function)
{
#ifdef __GLIBC__
    std::fprintf(stderr, "%s: ", program_invocation_short_name);
#endif
    std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, expression);
    std::fflush(stderr);
    std::abort();
}

namespace {

// Caps the reported width and equals the number of zeros written ahead of the pid, so stepping
// back by that width stays inside the buffer.
constexpr unsigned maxPidDigits = 12;

} // namespace

void invSignal(float* sig, size_t len)
{
    for (size_t i = 0; i < len; ++i)
        sig[i] = -sig[i];
}

float interpolate(const float* data, size_t len, float pos)
{
    // pos > -1 also rejects NaN, and pos < len keeps the conversion below
    // defined; inside those bounds the test is the plain "pos + 1 < len".
    const bool inside = pos > -1.0f && pos < static_cast<float>(len)
                        && len > static_cast<size_t>(pos) + 1;
    if (!inside)
        assertionFailed("len > (size_t)pos + 1", __FILE__, __LINE__, __PRETTY_FUNCTION__);

    const int lower = static_cast<int>(pos);
    const float frac = pos - lower;
    return data[lower + 1] * (1.0f - frac) + data[lower] * frac;
}

// Dots and slashes become underscores too ("a/b.x" gives "a_b_x"), so add a directory or extension
// afterwards.
std::string legalizeFilename(std::string filename)
{
    for (char& c : filename) {
        // The ctype functions are undefined for negative values, which a plain char can hold.
        const unsigned char u = static_cast<unsigned char>(c);
        if (!std::isdigit(u) && !std::isalpha(u) && c != ' ' && c != '-')
            c = '_';
    }
    return filename;
}

float VelF(float velocity, unsigned char scaling)
{
    if (scaling == 127 || velocity > 0.99f)
        return 1.0f;
    // Scaling 64 gives exponent 1, a linear response; 0 gives 8, and values above 64 flatten the
    // curve.
    const float exponent = powf(8.0f, (64 - scaling) * 0.015625f); // 1/64
    return powf(velocity, exponent);
}

// Returns cents. The coarse word packs a signed octave above a signed 10-bit step; the fine word
// is centred on 8192.
float getdetune(unsigned char type, unsigned short coarsedetune, unsigned short finedetune)
{
    int octave = coarsedetune >> 10;
    // Octave fields 8 to 15 mean -8 to -1: 15360 >> 10 is 15, hence -1 octave.
    if (coarsedetune >= 8192)
        octave -= 16;
    const float octavePart = octave * 1200.0f;

    int coarse = coarsedetune & 1023;
    // Field 1023 means step -1, which is -50 cents in the default type.
    if (coarse > 512)
        coarse -= 1024;

    const float fine = fabsf((finedetune - 8192) * (1.0f / 8192.0f));

    float coarsePart;
    float finePart;
    switch (type) {
    case 2:
        coarsePart = fabsf(coarse * 10.0f);
        finePart = fine * 10.0f;
        break;
    case 3:
        coarsePart = fabsf(coarse * 100.0f);
        finePart = powf(10.0f, fine * 3.0f) * 0.1f - 0.1f;
        break;
    case 4:
        coarsePart = fabsf(coarse * 701.955f); // cents of a pure fifth
        finePart = (powf(2.0f, fine * 12.0f) - 1.0f) * 0.2930403f; // 1200/4095
        break;
    default:
        coarsePart = fabsf(coarse * 50.0f);
        finePart = fine * 35.0f;
        break;
    }

    // The curves above work on magnitudes, so both signs are restored here.
    if (finedetune < 8192)
        finePart = -finePart;
    if (coarse < 0)
        coarsePart = -coarsePart;

    return (finePart + octavePart) + coarsePart;
}

// True for directories as well; false whenever stat fails, whatever the reason.
bool fileexists(const char* filename)
{
    struct stat tmp;
    return stat(filename, &tmp) == 0;
}

void set_realtime() {}

void os_sleep(int64_t length)
{
    // A negative length would wrap to over an hour in the unsigned argument.
    if (length <= 0)
        return;
    usleep(static_cast<useconds_t>(length));
}

unsigned os_guess_pid_length()
{
    const char* pidMaxFile = "/proc/sys/kernel/pid_max";
    if (access(pidMaxFile, R_OK) == -1)
        return maxPidDigits;

    FILE* f = std::fopen(pidMaxFile, "r");
    if (!f)
        return maxPidDigits;

    int c = std::fgetc(f);
    while (c != EOF && std::isspace(c))
        c = std::fgetc(f);

    unsigned length = 0;
    bool digitsOnly = true;
    for (; c != EOF && !std::isspace(c); c = std::fgetc(f)) {
        if (c < '0' || c > '9')
            digitsOnly = false;
        ++length;
    }
    std::fclose(f);

    if (!digitsOnly)
        return maxPidDigits;
    return length < maxPidDigits ? length : maxPidDigits;
}

std::string os_pid_as_padded_string()
{
    // Twelve '0's, then up to eleven characters of "%d" and its terminator.
    char work[maxPidDigits + 12];
    for (unsigned i = 0; i < maxPidDigits; ++i)
        work[i] = '0';
    const int written = std::snprintf(work + maxPidDigits, 12, "%d", static_cast<int>(getpid()));
    const unsigned digits = os_guess_pid_length();
    // With pid 1234 and width 7 the text starts at index 9, giving "0001234".
    return std::string(work + maxPidDigits + written - digits);
}

// The caller owns the returned buffer and must release it with delete[]. Arguments go out as
// strings in the set's sorted order.
char* rtosc_splat(const char* path, std::set<std::string> args)
{
    // Not on the audio path: the heap keeps a large set off the stack.
    std::vector<char> types(args.size() + 1, 's');
    types[args.size()] = '\0';
    std::vector<rtosc_arg_t> values(args.size());
    size_t i = 0;
    for (const std::string& s : args)
        values[i++].s = s.c_str();

    // A null buffer makes this pass only measure the message; the second call writes it.
    const size_t length = rtosc_amessage(nullptr, 0, path, types.data(), values.data());
    char* buffer = new char[length];
    rtosc_amessage(buffer, length, path, types.data(), values.data());
    return buffer;
}
