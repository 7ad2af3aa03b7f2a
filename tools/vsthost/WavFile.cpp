/*
 * Converts between WAV files on disk and the separate left and right vectors of a Wav, using
 * libsndfile. Both directions pass through an interleaved float buffer, because libsndfile
 * transfers whole frames with the channels side by side. Reading accepts three WAV-type
 * containers, while writing produces one fixed format. Failures are thrown as HostError, and the
 * local handle class closes the file on those paths too.
 */
#include "VstHost.h"

#include <sndfile.h>

namespace morvhost {

namespace {

//! Owns an open libsndfile handle.
class SoundFile
{
public:
    // When reading, sf_open fills in info; when writing, the caller must have set it beforehand. A
    // failed open leaves the handle null, which callers test through get().
    SoundFile(const std::string& path, int mode, SF_INFO& info) : file(sf_open(path.c_str(), mode, &info)) {}
    ~SoundFile()
    {
        if (file != nullptr)
            sf_close(file);
    }
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    SNDFILE* get() const { return file; }
    //! Closes now, for a writer that must know whether the data reached the file.
    bool close()
    {
        // Needs an open handle. Clearing it afterwards keeps the destructor from closing it a
        // second time.
        const int result = sf_close(file);
        file = nullptr;
        return result == 0;
    }

private:
    SNDFILE* file;
};

bool isWav(int format)
{
    // The format word also carries the sample encoding; masking it off lets 16-bit and float files
    // pass alike.
    const int container = format & SF_FORMAT_TYPEMASK;
    return container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64;
}

} // namespace

Wav readWav(const std::string& path, bool requireStereo)
{
    SF_INFO info{};
    SoundFile file(path, SFM_READ, info);
    if (file.get() == nullptr)
        throw HostError("cannot read " + path + ": " + sf_strerror(nullptr));
    if (!isWav(info.format))
        throw HostError("not a WAV file: " + path);
    if (info.channels != 1 && info.channels != 2)
        throw HostError(path + " has " + std::to_string(info.channels)
                        + " channels; only mono and stereo files can be read");
    if (requireStereo && info.channels != 2)
        throw HostError(path + " is mono; a stereo file is required");

    const size_t frames = static_cast<size_t>(info.frames);
    std::vector<float> interleaved(frames * static_cast<size_t>(info.channels));
    // Counts are in frames, not single samples, and a short read is treated as a failure.
    if (sf_readf_float(file.get(), interleaved.data(), info.frames) != info.frames)
        throw HostError("cannot read " + path + ": " + sf_strerror(file.get()));

    Wav wav;
    wav.sampleRate = info.samplerate;
    wav.channels = info.channels;
    wav.left.resize(frames);
    wav.right.resize(frames);
    for (size_t i = 0; i < frames; ++i)
    {
        wav.left[i] = interleaved[i * static_cast<size_t>(info.channels)];
        // Stereo frame 3 sits at indices 6 and 7; in a mono file it is simply index 3.
        wav.right[i] = info.channels == 2 ? interleaved[2 * i + 1] : wav.left[i];
    }
    return wav;
}

void writeWav(const std::string& path, const Wav& wav)
{
    // Both checks come before the open, which truncates an existing file, so a refused Wav leaves
    // that file untouched.
    if (wav.left.size() != wav.right.size())
        throw HostError("cannot write " + path + ": left and right differ in length");
    if (wav.sampleRate <= 0)
        throw HostError("cannot write " + path + ": sample rate " + std::to_string(wav.sampleRate));

    SF_INFO info{};
    info.samplerate = wav.sampleRate;
    // Fixed at two whatever wav.channels says; mono input already has its right side filled by
    // readWav.
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SoundFile file(path, SFM_WRITE, info);
    if (file.get() == nullptr)
        throw HostError("cannot write " + path + ": " + sf_strerror(nullptr));

    const size_t frames = wav.left.size();
    std::vector<float> interleaved(2 * frames);
    for (size_t i = 0; i < frames; ++i)
    {
        interleaved[2 * i] = wav.left[i];
        interleaved[2 * i + 1] = wav.right[i];
    }
    const sf_count_t count = static_cast<sf_count_t>(frames);
    if (sf_writef_float(file.get(), interleaved.data(), count) != count)
        throw HostError("cannot write " + path + ": " + sf_strerror(file.get()));
    // Closing can still fail while finishing the file, and the destructor would discard that
    // result.
    if (!file.close())
        throw HostError("cannot write " + path + ": the file could not be completed");
}

} // namespace morvhost
