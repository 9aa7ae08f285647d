// Songs attached to a mail, played by the real program: each part's member
// gives the very WAV file the plain song gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/arc_song.h"
#include "tests/support/arc_tools.h"

namespace {

// Renders song.mid once as the reference, builds a single mail holding the same song in several
// encodings, then renders each one through its "mail.mime#member" name and compares the bytes. One
// renderer serves every step, and its temporary directory holds the mail. Without python3 the test
// is skipped, while a missing binhex only drops one member.
TEST(MimeSong, AttachedSongsPlayLikeThePlainSong) {
    if (!arc_tools::have_tool("python3")) GTEST_SKIP() << "python3 is not installed";
    arc_song::renderer r;
    const std::string data_dir = std::string(MELODUNE_TEST_DATA) + "/lzh";
    const std::string plain = r.render(data_dir + "/song.mid");
    ASSERT_FALSE(plain.empty()) << r.last_output;
    // Two silent renders would also compare equal, so the reference must be audible.
    ASSERT_GT(arc_song::peak(plain), 1000);

    // base64, quoted-printable, a uuencoded text part, the song inside an
    // LHa archive part, and BinHex text when macutils is there.
    std::string hqx;
    if (arc_tools::have_tool("binhex")) {
        r.t.file("h.mid", url_test::slurp(data_dir + "/song.mid"));
        hqx = arc_tools::run_tool({"binhex", "-d", "h.mid"}, "", r.t.path).out;
    }
    // After -c, the three arguments arrive as sys.argv[1] to [3]; an empty hqx is false in Python,
    // so no BinHex part is attached. b2a_uu accepts at most 45 bytes a call, hence the slices.
    const std::string mail = arc_tools::run_tool(
        {"python3", "-c",
         "import sys, binascii\n"
         "from email.mime.multipart import MIMEMultipart\n"
         "from email.mime.application import MIMEApplication\n"
         "from email.mime.audio import MIMEAudio\n"
         "from email.mime.text import MIMEText\n"
         "song = open(sys.argv[1], 'rb').read()\n"
         "def qp(part):\n"
         "    part.set_payload(binascii.b2a_qp(part.get_payload(decode=True), istext=False).decode())\n"
         "    part['Content-Transfer-Encoding'] = 'quoted-printable'\n"
         "m = MIMEMultipart()\n"
         "m['Subject'] = 'the song'\n"
         "m.attach(MIMEText('Here it is, in every form.'))\n"
         "m.attach(MIMEAudio(song, 'midi', name='song.mid'))\n"
         "m.attach(MIMEApplication(song, _encoder=qp, Name='qp.mid'))\n"
         "uu = ''.join(binascii.b2a_uu(song[i:i + 45]).decode() for i in range(0, len(song), 45))\n"
         "m.attach(MIMEText('begin 644 uu.mid\\n' + uu + '`\\nend\\n'))\n"
         "m.attach(MIMEApplication(open(sys.argv[2], 'rb').read(), Name='songs.lzh'))\n"
         "if sys.argv[3]:\n"
         "    h = MIMEText(sys.argv[3])\n"
         "    h.add_header('Content-Disposition', 'attachment', filename='hqx.mid')\n"
         "    m.attach(h)\n"
         "sys.stdout.write(m.as_string())\n",
         data_dir + "/song.mid", data_dir + "/song.lzh", hqx})
                                 .out;
    // The exit status is not looked at here; a script that fails before its final write shows up
    // as empty output.
    ASSERT_FALSE(mail.empty());
    const std::string path = r.t.file("mail.mime", mail);
    // uu.mid is named by its begin line, and the song-*.mid names are members inside the attached
    // songs.lzh.
    std::vector<std::string> members = {"song.mid", "qp.mid", "uu.mid", "song-lh5.mid", "song-lzs.mid"};
    if (!hqx.empty()) members.push_back("hqx.mid");  // the BinHex part: its data fork
    else std::cout << "binhex (macutils) is not installed: no BinHex part\n";
    for (const std::string& m : members) {
        std::string wav = r.render(path + "#" + m);
        EXPECT_EQ(wav.size(), plain.size()) << m << "\n" << r.last_output;
        // EXPECT_TRUE keeps a mismatch from printing both WAV files.
        EXPECT_TRUE(wav == plain) << m;
    }
}

}  // namespace
