/*
 * Checks the bytes that the WAV, AIFF, AU and raw writers leave in files or on standard output,
 * and what they do when opening or writing fails. A typical pass opens a play mode, sends a sine
 * through the audio queue, flushes, closes, then reads the file back and compares it at fixed
 * offsets or looks through the captured messages. A mode with a name writes one file between open
 * and close; with a null name it writes one per song, between the play start and play end
 * requests. The play modes are global objects changed in place, so their settings must be put back
 * between uses.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "input/midi_file_info.h"
#include "input/readmidi.h"
#include "output/aiff_a.h"
#include "output/aq.h"
#include "output/output.h"
#include "tests/input/message_capture.h"
#include "tests/output/output_test_support.h"
#include "tests/support/smf_writer.h"
#include "tests/support/test_context.h"

using namespace output_test;

namespace {

// Fixture that lends the context a midi_file_info of its own. In per-song mode the writers derive
// the output name from the current file's name, so write_song only has to set info_.file_name.
class WriterTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        info_ = midi_file_info{};
        saved_info_ = c->readmidi->current_file_info;
        c->readmidi->current_file_info = &info_;
    }
    void TearDown() override {
        // The context must stop pointing at info_ before this fixture, which owns it, is
        // destroyed.
        c->readmidi->current_file_info = saved_info_;
        ContextTest::TearDown();
    }
    // Opens the play mode on a named output, writes `frames` frames of the
    // test sine through the audio queue, and closes it.
    int write_named(play_mode* pm, const char* name, int32_t rate, int32_t enc, int64_t frames) {
        // The mode gets the pointer itself, so the caller's string has to live until close_output
        // is done.
        pm->name = const_cast<char*>(name);
        pm->rate = rate;
        pm->encoding = enc;
        if (pm->open_output(c) < 0) return -1;
        // The queue is set up after the open because a writer may change the encoding while
        // opening: WAV turns 0x06 into 0x26, and the samples must be converted to the final one.
        aq_setup(c);
        int rc = feed_sine(c, frames);
        // The flush comes before the close, so that what the queue still holds gets into the file
        // and is counted in its final header. The return value is feed_sine's alone; a failure in
        // the flush or the close has to be looked for in the messages or the file.
        aq_flush(c, 0);
        pm->close_output(c);
        return rc;
    }
    // One song's file in per-song mode.
    int write_song(play_mode* pm, const std::string& song, int64_t frames) {
        // The mode must already be open with a null name. Play start opens the song's file and
        // play end finishes it, while the mode itself stays ready for another song.
        info_.file_name = const_cast<char*>(song.c_str());
        if (pm->acntl(c, req_play_start, nullptr) != 0) return -1;
        aq_setup(c);
        int rc = feed_sine(c, frames);
        aq_flush(c, 0);
        EXPECT_EQ(pm->acntl(c, req_play_end, nullptr), 0);
        return rc;
    }
    midi_file_info info_{};
    midi_file_info* saved_info_ = nullptr;
    temp_dir dir;
};

TEST_F(WriterTest, WaveHeaderOfOneSecond) {
    use_play_mode use(c, &wave_play_mode);
    std::string path = dir / "one.wav";
    ASSERT_EQ(write_named(&wave_play_mode, path.c_str(), 44100, 0x06, 44100), 0);
    std::string f = slurp(path);
    ASSERT_EQ(f.size(), 44u + 176400u);
    EXPECT_EQ(f.substr(0, 4), "RIFF");
    // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 + 176400 = 176436. The data
    // size is 44100 frames of 4 bytes.
    EXPECT_EQ(le32(f, 4), 176436u);
    EXPECT_EQ(f.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(f, 16), 16u);
    EXPECT_EQ(le16(f, 20), 1);      // PCM
    EXPECT_EQ(le16(f, 22), 2);      // channels
    EXPECT_EQ(le32(f, 24), 44100u);
    EXPECT_EQ(le32(f, 28), 176400u);
    EXPECT_EQ(le16(f, 32), 4);      // block align
    EXPECT_EQ(le16(f, 34), 16);
    EXPECT_EQ(f.substr(36, 4), "data");
    EXPECT_EQ(le32(f, 40), 176400u);
    // WAV takes 16-bit data signed and least significant byte first.
    EXPECT_EQ(wave_play_mode.encoding, 0x26);
    EXPECT_EQ(wave_play_mode.fd, -1);
}

TEST_F(WriterTest, WaveFormatFieldsPerEncoding) {
    use_play_mode use(c, &wave_play_mode);
    // Each row gives the requested encoding, the expected header fields and the encoding the
    // writer settles on. WAV holds 8-bit linear data unsigned, so 0x03 loses its sign bit and
    // becomes 0x01. It holds 16-bit data signed and low byte first, so 0x05 gains both bits and
    // becomes 0x27. u-law (tag 7) and A-law (tag 6) stay as they are.
    struct row {
        int32_t enc;
        int tag, channels, align, bits;
        int32_t final_enc;
    } rows[] = {{0x08, 7, 2, 2, 8, 0x08}, {0x09, 7, 1, 1, 8, 0x09}, {0x10, 6, 2, 2, 8, 0x10},
                {0x03, 1, 1, 1, 8, 0x01}, {0x05, 1, 1, 2, 16, 0x27}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.enc);
        std::string path = dir / ("f" + std::to_string(r.enc) + ".wav");
        ASSERT_EQ(write_named(&wave_play_mode, path.c_str(), 8000, r.enc, 100), 0);
        std::string f = slurp(path);
        EXPECT_EQ(le16(f, 20), r.tag);
        EXPECT_EQ(le16(f, 22), r.channels);
        EXPECT_EQ(le16(f, 32), r.align);
        EXPECT_EQ(le16(f, 34), r.bits);
        // Bytes per second are the rate times the block align: 16000 for the 16-bit mono row,
        // whose 100 frames then make a data size of 200.
        EXPECT_EQ(le32(f, 28), 8000u * r.align);
        EXPECT_EQ(le32(f, 40), 100u * r.align);
        EXPECT_EQ(wave_play_mode.encoding, r.final_enc);
    }
}

TEST_F(WriterTest, AiffHeaderOfOneSecond) {
    use_play_mode use(c, &aiff_play_mode);
    std::string path = dir / "one.aiff";
    ASSERT_EQ(write_named(&aiff_play_mode, path.c_str(), 44100, 0x06, 44100), 0);
    std::string f = slurp(path);
    // The 54 bytes before the samples are 12 for FORM, its size and AIFF, 26 for the COMM chunk,
    // and 16 for the SSND chunk's name, size, offset and block size.
    ASSERT_EQ(f.size(), 54u + 176400u);
    EXPECT_EQ(f.substr(0, 4), "FORM");
    // FORM counts all that follows its first 8 bytes: 46 + 176400. SSND below counts its offset
    // and block size fields too: 8 + 176400 = 176408.
    EXPECT_EQ(be32(f, 4), 176446u);
    EXPECT_EQ(f.substr(8, 8), "AIFFCOMM");
    EXPECT_EQ(be32(f, 16), 18u);
    EXPECT_EQ(be16(f, 20), 2);
    EXPECT_EQ(be32(f, 22), 44100u);
    EXPECT_EQ(be16(f, 26), 16);
    // The rate as an 80-bit float: the exponent 0x400E is 16383 + 15, and the mantissa begins with
    // 0xAC44, which is 44100 with its top bit already set. The length is passed because the bytes
    // contain zeros that would end a C string.
    EXPECT_EQ(f.substr(28, 10), std::string("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10));
    EXPECT_EQ(f.substr(38, 4), "SSND");
    EXPECT_EQ(be32(f, 42), 176408u);
    EXPECT_EQ(be32(f, 46), 0u);
    EXPECT_EQ(be32(f, 50), 0u);
}

TEST_F(WriterTest, AiffAlwaysHoldsSignedBigEndianSamples) {
    use_play_mode use(c, &aiff_play_mode);
    // With noise shaping on, a sample could differ from the plain shifted value that is compared
    // below.
    c->aq->noise_shaping_type = 0;
    message_capture msgs(c);
    // The requests include unsigned, byte-swapped and u-law or A-law forms, even contradictory
    // ones such as 0x18, which sets both law bits. Each has to end as plain signed data, high byte
    // first.
    for (int32_t enc : {0x26, 0x24, 0x04, 0x0E, 0x00, 0x18}) {
        SCOPED_TRACE(enc);
        std::string path = dir / ("s" + std::to_string(enc) + ".aiff");
        ASSERT_EQ(write_named(&aiff_play_mode, path.c_str(), 44100, enc, 64), 0);
        const int32_t got = aiff_play_mode.encoding;
        EXPECT_TRUE(got & enc_signed);
        EXPECT_FALSE(got & (enc_byteswap | enc_ulaw | enc_alaw));
        std::string f = slurp(path);
        // Frame 25 of the sine: a quarter period, the left channel at +0.5 full scale.
        const int32_t peak = static_cast<int32_t>(0.5 * (1 << 28));
        // The width is taken from the encoding the writer settled on, not from the request. The
        // peak is 0.5 * 2^28 = 2^27, so 16-bit data holds 2^27 >> 13 = 16384 and 8-bit data holds
        // 2^27 >> 21 = 64. A stereo frame takes 4 or 2 bytes, with the left sample first.
        if (got & enc_16bit)
            EXPECT_EQ(static_cast<int16_t>(be16(f, 54 + 25 * 4)), peak >> 13);
        else
            EXPECT_EQ(static_cast<int8_t>(f[54 + 25 * 2]), peak >> 21);
    }
}

TEST_F(WriterTest, AuHeadersAndAnnotations) {
    use_play_mode use(c, &au_play_mode);
    std::string path = dir / "a.au";
    ASSERT_EQ(write_named(&au_play_mode, path.c_str(), 8000, 0x09, 8000), 0);
    std::string f = slurp(path);
    EXPECT_EQ(f.substr(0, 4), ".snd");
    // The data offset covers the 24 fixed bytes and the annotation, which is the output name
    // without a closing zero or padding. A reader finds the samples by this field, so it has to
    // follow the length of the name.
    EXPECT_EQ(be32(f, 4), 24u + path.size());
    EXPECT_EQ(be32(f, 8), 8000u);
    EXPECT_EQ(be32(f, 12), 1u);  // u-law
    EXPECT_EQ(be32(f, 16), 8000u);
    EXPECT_EQ(be32(f, 20), 1u);
    EXPECT_EQ(f.substr(24, path.size()), path);
    EXPECT_EQ(f.size(), 24 + path.size() + 8000);

    // AU holds linear data signed and high byte first, so 0x26 drops the swap bit and 0x04 gains
    // the sign bit, both ending as 0x06 with code 3. Likewise 0x00 becomes 0x02 with code 2, while
    // A-law keeps its encoding under code 27.
    struct row {
        int32_t enc;
        uint32_t code;
        int32_t final_enc;
    } rows[] = {{0x10, 27, 0x10}, {0x26, 3, 0x06}, {0x04, 3, 0x06}, {0x00, 2, 0x02}};
    for (const row& r : rows) {
        std::string p = dir / ("e" + std::to_string(r.enc) + ".au");
        ASSERT_EQ(write_named(&au_play_mode, p.c_str(), 8000, r.enc, 10), 0);
        EXPECT_EQ(be32(slurp(p), 12), r.code) << r.enc;
        EXPECT_EQ(au_play_mode.encoding, r.final_enc);
    }
}

// Runs fn with descriptor 1 replaced by fd, and gives descriptor 1 back.
template <typename F>
void with_stdout(int fd, F fn) {
    // Text still buffered in stdio must go to the real standard output now, or it would end up in
    // the middle of the audio data.
    std::fflush(stdout);
    int saved = dup(1);
    dup2(fd, 1);
    fn();
    // A fatal assertion inside fn returns from fn only, so descriptor 1 is still restored here.
    // The fd passed in stays open and is the caller's to close.
    dup2(saved, 1);
    close(saved);
}

TEST_F(WriterTest, AuToAPipeWarnsOnceAboutTheHeader) {
    use_play_mode use(c, &au_play_mode);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::string got;
    // The pipe has to be emptied while it is written: it holds far less than the 352832 bytes
    // sent, and a writer without a reader would block for good.
    std::thread reader([&] {
        char buf[65536];
        ssize_t n;
        while ((n = read(p[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    });
    message_capture msgs(c);
    with_stdout(p[1], [&] {
        // Two seconds of 16-bit stereo: the header is due twice.
        EXPECT_EQ(write_named(&au_play_mode, "-", 44100, 0x06, 88200), 0);
    });
    // The reader sees the end of the data only when the last write end is closed. with_stdout has
    // already taken the one on descriptor 1 away, so this must come before the join, which would
    // otherwise wait forever. After the join, got can be read without a lock.
    close(p[1]);
    reader.join();
    close(p[0]);
    EXPECT_EQ(be32(got, 4), 32u);  // 24 + "(stdout)"
    EXPECT_EQ(got.substr(24, 8), "(stdout)");
    // A pipe cannot be rewound, so the length written first, the AU value for an unknown size, is
    // what the reader keeps.
    EXPECT_EQ(be32(got, 8), 0xFFFFFFFFu);
    EXPECT_EQ(got.size(), 32u + 352800u);
    int warnings = 0;
    for (const auto& m : msgs.messages())
        if (m.text.find("Can't make valid header") != std::string::npos) warnings++;
    EXPECT_EQ(warnings, 1);
}

TEST_F(WriterTest, RegularFileBehindStandardOutputGetsItsFinalHeader) {
    use_play_mode use(c, &wave_play_mode);
    std::string path = dir / "stdout.wav";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "0123456789", 10), 10);  // something before the header
    // The duplicated descriptor shares its file offset with fd, so the output starts at byte 10.
    // The final header has to go back to that place, not to the start of the file.
    with_stdout(fd, [&] { EXPECT_EQ(write_named(&wave_play_mode, "-", 44100, 0x06, 1000), 0); });
    close(fd);
    std::string f = slurp(path);
    ASSERT_EQ(f.size(), 10u + 44u + 4000u);
    EXPECT_EQ(f.substr(0, 14), "0123456789RIFF");
    // Offsets are those of a WAV header moved by 10: the RIFF size at 4 + 10 is 36 + 4000, and the
    // data size at 40 + 10 is 4000.
    EXPECT_EQ(le32(f, 14), 4036u);
    EXPECT_EQ(le32(f, 50), 4000u);
}

TEST_F(WriterTest, AppendedStandardOutputKeepsItsBytes) {
    use_play_mode use(c, &wave_play_mode);
    std::string path = dir / "append.wav";
    // With O_APPEND the system puts each write at the end of the file, whatever position was
    // sought before.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    message_capture msgs(c);
    with_stdout(fd, [&] { EXPECT_EQ(write_named(&wave_play_mode, "-", 44100, 0x06, 40000), 0); });
    close(fd);
    std::string f = slurp(path);
    // Header rewrites would land at the end: the sizes stay unknown, the data intact.
    ASSERT_EQ(f.size(), 44u + 160000u);
    EXPECT_EQ(le32(f, 4), 0xFFFFFFFFu);
    EXPECT_TRUE(msgs.contains("Can't make valid header"));
}

TEST_F(WriterTest, OpenFailuresAreReported) {
    use_play_mode use(c, &wave_play_mode);
    message_capture msgs(c);
    std::string missing = dir / "no/such/dir.wav";
    wave_play_mode.name = const_cast<char*>(missing.c_str());
    EXPECT_EQ(wave_play_mode.open_output(c), -1);
    EXPECT_TRUE(msgs.contains(missing + ": No such file or directory"));
    EXPECT_EQ(wave_play_mode.fd, -1);
    // A device that takes no byte: the header write fails and the file is closed.
    for (play_mode* pm : {&wave_play_mode, &aiff_play_mode, &au_play_mode}) {
        // The whole mode is copied and put back, since the loop also touches modes that the guard
        // above was not made for.
        play_mode saved = *pm;
        c->output->play_mode = pm;
        pm->name = const_cast<char*>("/dev/full");
        msgs.clear();
        EXPECT_EQ(pm->open_output(c), -1) << pm->id_name;
        // A failed header write is reported with "write:" after the name. The raw case further
        // down fails on sample data, and its message lacks that word.
        EXPECT_TRUE(msgs.contains("/dev/full: write: No space left on device")) << pm->id_name;
        EXPECT_EQ(pm->fd, -1);
        *pm = saved;
    }
    c->output->play_mode = &wave_play_mode;
    // Raw has no header; its first data write fails.
    {
        play_mode saved = raw_play_mode;
        c->output->play_mode = &raw_play_mode;
        raw_play_mode.name = const_cast<char*>("/dev/full");
        // With nothing to write yet, opening /dev/full succeeds, and the error comes back through
        // the queue from feed_sine.
        ASSERT_EQ(raw_play_mode.open_output(c), 0);
        aq_setup(c);
        msgs.clear();
        EXPECT_EQ(feed_sine(c, 100), -1);
        EXPECT_TRUE(msgs.contains("/dev/full: No space left on device"));
        raw_play_mode.close_output(c);
        raw_play_mode = saved;
    }
}

TEST_F(WriterTest, FailedHeaderUpdateClosesTheFileOnce) {
    message_capture msgs(c);
    for (play_mode* pm : {&aiff_play_mode, &au_play_mode}) {
        use_play_mode use(c, pm);
        SCOPED_TRACE(pm->id_name);
        std::string path = dir / "broken";
        pm->name = const_cast<char*>(path.c_str());
        ASSERT_EQ(pm->open_output(c), 0);
        const int fd = pm->fd;
        // The descriptor now refuses writes: the final header cannot be written.
        int ro = open("/dev/null", O_RDONLY);
        ASSERT_GE(ro, 0);
        // dup2 keeps the descriptor number but puts a read-only file behind it, so the mode
        // notices nothing until its next write fails with "Bad file descriptor".
        ASSERT_EQ(dup2(ro, fd), fd);
        close(ro);
        msgs.clear();
        pm->close_output(c);
        EXPECT_EQ(pm->fd, -1);
        EXPECT_EQ(msgs.count(path + ": write: Bad file descriptor"), 1);
        // The descriptor was closed, and only once: a new file may take its number.
        EXPECT_EQ(fcntl(fd, F_GETFD), -1);
        // A second close must do nothing: the number could belong to another file by then, and
        // closing it again would hit that file. The message count staying at 1 shows that no write
        // was tried either.
        pm->close_output(c);
        EXPECT_EQ(msgs.count(path + ": write: Bad file descriptor"), 1);
        // Nothing half-written took the name, and no temporary file is left.
        EXPECT_TRUE(msgs.contains(path + ": not written"));
        EXPECT_TRUE(std::filesystem::is_empty(dir.path));
    }
}

namespace {
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted to compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}
mode_t file_mode(const std::string& path) {
    struct stat sb;
    // Gives the permission bits without the file type, or 0 if the file cannot be examined.
    return stat(path.c_str(), &sb) == 0 ? sb.st_mode & 07777 : 0;
}
}  // namespace

// A named regular file is written aside and takes the name only when it is
// whole: an existing file survives an output with nothing played into it
// and an output whose writing failed; it keeps its permissions otherwise.
TEST_F(WriterTest, NamedFilesTakeTheirNameOnlyWhenWhole) {
    message_capture msgs(c);
    for (play_mode* pm : {&wave_play_mode, &aiff_play_mode, &au_play_mode, &raw_play_mode}) {
        use_play_mode use(c, pm);
        SCOPED_TRACE(pm->id_name);
        const std::string keep = dir / "keep";
        ASSERT_TRUE(write_bytes(keep, "old"));
        ASSERT_EQ(chmod(keep.c_str(), 0640), 0);
        pm->name = const_cast<char*>(keep.c_str());
        pm->rate = 8000;

        // Nothing played: the old file stays, and nothing else is left.
        ASSERT_EQ(pm->open_output(c), 0);
        // No frames are fed between setup and close, so the old file must survive even in the
        // modes that write a header at opening.
        aq_setup(c);
        pm->close_output(c);
        EXPECT_EQ(slurp(keep), "old");
        EXPECT_EQ(entries(dir.path), std::vector<std::string>{"keep"});

        // A write that fails (a full disk): the old file stays.
        ASSERT_EQ(pm->open_output(c), 0);
        aq_setup(c);
        int full = open("/dev/full", O_WRONLY);
        ASSERT_GE(full, 0);
        // The temporary file's descriptor now leads to /dev/full, which refuses each write as a
        // full disk would. The mode keeps using the same number.
        ASSERT_EQ(dup2(full, pm->fd), pm->fd);
        close(full);
        msgs.clear();
        EXPECT_EQ(feed_sine(c, 100), -1);
        EXPECT_TRUE(msgs.contains(keep + ": No space left on device"));
        // The close after a failed write has to drop the temporary file instead of renaming it,
        // and say that the name was not written.
        pm->close_output(c);
        EXPECT_TRUE(msgs.contains(keep + ": not written"));
        EXPECT_EQ(slurp(keep), "old");
        EXPECT_EQ(entries(dir.path), std::vector<std::string>{"keep"});

        // While the new file is written, the name still holds the old one.
        ASSERT_EQ(pm->open_output(c), 0);
        aq_setup(c);
        ASSERT_EQ(feed_sine(c, 1000), 0);
        aq_flush(c, 0);
        EXPECT_EQ(slurp(keep), "old");
        pm->close_output(c);
        std::string f = slurp(keep);
        EXPECT_GT(f.size(), 1000u);
        // Raw output has no header to look for, so for all four modes the check is only that the
        // old content is gone.
        EXPECT_NE(f.substr(0, 3), "old");
        // The new file is a different one under the same name, so the 0640 of the old one has to
        // be carried over.
        EXPECT_EQ(file_mode(keep), 0640u);
        EXPECT_EQ(entries(dir.path), std::vector<std::string>{"keep"});
        unlink(keep.c_str());
    }
    // A name as long as a name may be still gets a temporary one beside it.
    use_play_mode use(c, &wave_play_mode);
    // 255 bytes is the usual Linux limit for one file name. A temporary name made by adding to
    // this one would be too long to open.
    const std::string longest(255, 'n');
    ASSERT_EQ(write_named(&wave_play_mode, (dir / longest).c_str(), 8000, 0x06, 100), 0);
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{longest});
}

TEST_F(WriterTest, WhatIsNotARegularFileIsWrittenDirectly) {
    use_play_mode use(c, &wave_play_mode);
    // A device is written, never replaced.
    ASSERT_EQ(write_named(&wave_play_mode, "/dev/null", 8000, 0x06, 1000), 0);
    struct stat sb;
    // Had a temporary file been renamed onto the device, this would find a regular file there.
    ASSERT_EQ(stat("/dev/null", &sb), 0);
    EXPECT_TRUE(S_ISCHR(sb.st_mode));
    // A link is kept; the file it points to gets the output.
    const std::string target = dir / "target.wav", link = dir / "link.wav";
    ASSERT_TRUE(write_bytes(target, "old"));
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(write_named(&wave_play_mode, link.c_str(), 8000, 0x06, 1000), 0);
    // lstat looks at the link itself, where stat would follow it. A rename onto the link would
    // have left a regular file in its place and the target unchanged.
    ASSERT_EQ(lstat(link.c_str(), &sb), 0);
    EXPECT_TRUE(S_ISLNK(sb.st_mode));
    EXPECT_EQ(slurp(target).substr(0, 4), "RIFF");
    EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"link.wav", "target.wav"}));
    // A new file gets the permissions the umask leaves of 0644.
    const std::string fresh = dir / "fresh.wav";
    ASSERT_EQ(write_named(&wave_play_mode, fresh.c_str(), 8000, 0x06, 1000), 0);
    // The umask can only be read by setting it, so it is set to 0 and put back at once. With a
    // umask of 022 the file gets 0644, with 077 it gets 0600.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(file_mode(fresh), 0644u & ~mask);
    // A file that may not be written is refused, not replaced.
    if (geteuid() != 0) {
        // A rename needs write permission on the directory, not on the file it replaces, so the
        // writer has to respect the 0444 by itself.
        ASSERT_EQ(chmod(fresh.c_str(), 0444), 0);
        message_capture msgs(c);
        wave_play_mode.name = const_cast<char*>(fresh.c_str());
        EXPECT_EQ(wave_play_mode.open_output(c), -1);
        EXPECT_TRUE(msgs.contains(fresh + ": Permission denied"));
    }
}

TEST_F(WriterTest, OneFilePerSongWithDerivedNames) {
    // The extension follows the case of the song's own: MID gives AIFF, mid gives aiff. A closing
    // .gz goes together with the extension before it, other dots in the name become underscores
    // (a.b.mid.gz gives a_b.wav), and a name without an extension gets one added.
    struct row {
        play_mode* pm;
        const char* song;
        const char* out;
    } rows[] = {
        {&aiff_play_mode, "song.MID", "song.AIFF"}, {&aiff_play_mode, "tune.mid.gz", "tune.aiff"},
        {&au_play_mode, "song.MID", "song.AU"},     {&au_play_mode, "tune.mid.gz", "tune.au"},
        {&raw_play_mode, "song.MID", "song.SW"},    {&raw_play_mode, "tune.mid.gz", "tune.sw"},
        {&wave_play_mode, "a.b.mid.gz", "a_b.wav"}, {&raw_play_mode, "x.y", "x.sw"},
        {&aiff_play_mode, "plain", "plain.aiff"},
    };
    message_capture msgs(c);
    for (const row& r : rows) {
        use_play_mode use(c, r.pm);
        SCOPED_TRACE(std::string(r.pm->id_name) + " " + r.song);
        // A null name asks for one file per song; open_output then sets mode_auto_split and leaves
        // the opening of files to play start.
        r.pm->name = nullptr;
        r.pm->rate = 8000;
        ASSERT_EQ(r.pm->open_output(c), 0);
        EXPECT_TRUE(r.pm->flag & mode_auto_split);
        ASSERT_EQ(write_song(r.pm, dir / r.song, 100), 0);
        std::string out = dir / r.out;
        struct stat sb;
        EXPECT_EQ(stat(out.c_str(), &sb), 0);
        EXPECT_TRUE(msgs.contains("Output " + out));
        EXPECT_EQ(r.pm->fd, -1);
        std::free(r.pm->name);  // the last per-song name belongs to the test now
        r.pm->name = nullptr;
    }
    // Raw extensions follow the encoding.
    struct ext_row {
        int32_t enc;
        const char* out;
    } exts[] = {{0x08, "e.ul"}, {0x10, "e.raw"}, {0x04, "e.uw"}, {0x02, "e.sb"}, {0x00, "e.ub"}};
    for (const ext_row& e : exts) {
        use_play_mode use(c, &raw_play_mode);
        raw_play_mode.name = nullptr;
        raw_play_mode.encoding = e.enc;
        ASSERT_EQ(raw_play_mode.open_output(c), 0);
        ASSERT_EQ(write_song(&raw_play_mode, dir / "e.mid", 10), 0);
        // After play end the mode still holds the full derived path, allocated with malloc, which
        // the test frees and clears.
        EXPECT_STREQ(raw_play_mode.name, (dir / e.out).c_str());
        std::free(raw_play_mode.name);
        raw_play_mode.name = nullptr;
    }
}

TEST_F(WriterTest, PerSongHeadersCountOnlyTheirSong) {
    use_play_mode use(c, &aiff_play_mode);
    aiff_play_mode.name = nullptr;
    ASSERT_EQ(aiff_play_mode.open_output(c), 0);
    ASSERT_EQ(write_song(&aiff_play_mode, dir / "one.mid", 1000), 0);
    // Both songs go through one open of the mode, so the counts must start afresh at each play
    // start; otherwise the second file would claim 1300 frames.
    ASSERT_EQ(write_song(&aiff_play_mode, dir / "two.mid", 300), 0);
    std::free(aiff_play_mode.name);
    aiff_play_mode.name = nullptr;
    EXPECT_EQ(be32(slurp(dir / "one.aiff"), 22), 1000u);
    EXPECT_EQ(be32(slurp(dir / "two.aiff"), 22), 300u);
    // 8 bytes for the SSND offset and block size plus 300 frames of 4 bytes.
    EXPECT_EQ(be32(slurp(dir / "two.aiff"), 42), 1208u);
}

TEST_F(WriterTest, PerSongOutputNeverOverwritesTheSong) {
    use_play_mode use(c, &wave_play_mode);
    std::string song = dir / "tune.wav";  // a song whose derived name is itself
    {
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before the writer meets it.
        std::ofstream(song, std::ios::binary) << "MThd-not-really";
    }
    message_capture msgs(c);
    wave_play_mode.name = nullptr;
    ASSERT_EQ(wave_play_mode.open_output(c), 0);
    info_.file_name = const_cast<char*>(song.c_str());
    // Play start has to refuse before it opens anything for writing, since opening with truncation
    // would already destroy the song.
    EXPECT_EQ(wave_play_mode.acntl(c, req_play_start, nullptr), -1);
    EXPECT_EQ(slurp(song), "MThd-not-really");
    EXPECT_TRUE(msgs.contains("output file is the song itself"));
    EXPECT_EQ(wave_play_mode.fd, -1);
}

TEST_F(WriterTest, RequestsWithoutPerSongFiles) {
    for (play_mode* pm : {&wave_play_mode, &aiff_play_mode, &au_play_mode, &raw_play_mode}) {
        use_play_mode use(c, pm);
        std::string path = dir / "named";
        pm->name = const_cast<char*>(path.c_str());
        ASSERT_EQ(pm->open_output(c), 0);
        EXPECT_FALSE(pm->flag & mode_auto_split);
        // With a named output the song requests are refused, so a caller must not take -1 here for
        // a failed write. Discard still succeeds, as there is nothing to give back.
        EXPECT_EQ(pm->acntl(c, req_play_start, nullptr), -1);
        EXPECT_EQ(pm->acntl(c, req_play_end, nullptr), -1);
        EXPECT_EQ(pm->acntl(c, req_discard, nullptr), 0);
        EXPECT_EQ(pm->acntl(c, req_flush, nullptr), -1);
        pm->close_output(c);
        EXPECT_EQ(pm->fd, -1);
        // With fd at -1, data handed over after the close is refused.
        EXPECT_EQ(pm->output_data(c, const_cast<char*>("x"), 1), -1);
    }
}

TEST_F(WriterTest, SecondRunGivesTheSameBytes) {
    use_play_mode use(c, &wave_play_mode);
    std::string a = dir / "a.wav", b = dir / "b.wav";
    ASSERT_EQ(write_named(&wave_play_mode, a.c_str(), 44100, 0x06, 30000), 0);
    ASSERT_EQ(write_named(&wave_play_mode, b.c_str(), 44100, 0x06, 30000), 0);
    // A time stamp in the header, or queue state left over from the first run, would make the two
    // files differ.
    EXPECT_EQ(slurp(a), slurp(b));
}

TEST_F(WriterTest, ExtendedRateEncoding) {
    // The first two bytes are sign and exponent, biased by 16383, and the mantissa keeps its
    // leading 1 explicitly. 8000 lies between 2^12 and 2^13, so the exponent is 16383 + 12 =
    // 0x400B and the mantissa is 8000 shifted left by 3, 0xFA00. Zero has no leading 1 and must
    // come out as ten zero bytes.
    struct row {
        double rate;
        std::string bytes;
    } rows[] = {{44100, std::string("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10)},
                {8000, std::string("\x40\x0B\xFA\0\0\0\0\0\0\0", 10)},
                {0, std::string(10, '\0')},
                {1, std::string("\x3F\xFF\x80\0\0\0\0\0\0\0", 10)}};
    for (const row& r : rows) {
        uint8_t b[10];
        write_ieee_80bitfloat(b, r.rate);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 10), r.bytes) << r.rate;
    }
}

// Returns what the command prints on standard output, or an empty string if it cannot be started;
// the exit status is dropped. The text goes through the shell as it stands, so paths in it must
// not hold blanks or other characters special to the shell.
std::string run_command(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// The shell's "command -v" prints something for a tool it finds and nothing otherwise, so the
// output's length is the answer.
bool have(const char* tool) { return run_command(std::string("command -v ") + tool).size() > 0; }

TEST_F(WriterTest, FilesReadBackByOtherTools) {
    std::string wav = dir / "t.wav", aiff = dir / "t.aiff", au = dir / "t.au";
    {
        use_play_mode use(c, &wave_play_mode);
        ASSERT_EQ(write_named(&wave_play_mode, wav.c_str(), 44100, 0x06, 44100), 0);
    }
    {
        use_play_mode use(c, &aiff_play_mode);
        ASSERT_EQ(write_named(&aiff_play_mode, aiff.c_str(), 44100, 0x06, 44100), 0);
    }
    {
        use_play_mode use(c, &au_play_mode);
        ASSERT_EQ(write_named(&au_play_mode, au.c_str(), 8000, 0x09, 8000), 0);
    }
    if (have("python3")) {
        // The warnings filter has to stand before the imports: Python versions that deprecate
        // these modules warn while importing them, and that text would get into the compared
        // output.
        std::string script =
            "import sys, warnings\n"
            "warnings.simplefilter('ignore')\n"
            "import wave, aifc, sunau\n"
            "for mod, path in ((wave, sys.argv[1]), (aifc, sys.argv[2]), (sunau, sys.argv[3])):\n"
            "    f = mod.open(path, 'rb')\n"
            "    data = f.readframes(f.getnframes())\n"
            "    print(f.getnchannels(), f.getsampwidth(), f.getframerate(), f.getnframes(), len(data))\n";
        std::string py = dir / "check.py";
        std::ofstream(py) << script;
        // Standard error is merged in, so a Python traceback appears in the failed comparison
        // instead of an empty string.
        EXPECT_EQ(run_command("python3 " + py + " " + wav + " " + aiff + " " + au + " 2>&1"),
                  "2 2 44100 44100 176400\n2 2 44100 44100 176400\n1 2 8000 8000 16000\n");  // u-law read back as 16-bit
    }
    // The skip leaves the test here, after the Python checks have run, and marks the whole test as
    // skipped.
    if (!have("sox")) GTEST_SKIP() << "sox is not installed";
    for (const std::string& f : {wav, aiff}) {
        EXPECT_EQ(run_command("sox --i -r " + f), "44100\n") << f;
        EXPECT_EQ(run_command("sox --i -c " + f), "2\n") << f;
        // sox counts samples per channel, so the stereo files give 44100, not 88200.
        EXPECT_EQ(run_command("sox --i -s " + f), "44100\n") << f;
        EXPECT_EQ(run_command("sox --i -b " + f), "16\n") << f;
    }
    EXPECT_EQ(run_command("sox --i -r " + au), "8000\n");
    EXPECT_EQ(run_command("sox --i -e " + au), "u-law\n");
    EXPECT_EQ(run_command("sox --i -s " + au), "8000\n");
}

}  // namespace
