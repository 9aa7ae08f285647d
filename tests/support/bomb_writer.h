// Small compressed files that unpack to given bytes followed by a long run
// of zeros, for the tests that hold the real program to bounded memory.
#pragma once
#include <cstdlib>
#include <string>

#include "tests/core/url_test_support.h"

// Writes `data` followed by `mib` MiB of zeros, compressed as `kind` ("gz",
// "bz2", or "zip" holding one deflated member `member`), a block at a time
// so that neither the test nor the file is large. False without Python.
inline bool write_bomb(const url_test::TempDir& t, const std::string& data, const std::string& kind, int mib,
                       const std::string& out, const std::string& member = "") {
    static const char* const script = R"(import bz2, sys, zipfile, zlib
kind, module, out, mib = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
data = open(module, 'rb').read()
zeros = bytes(1 << 20)
if kind == 'gz':
    import gzip
    with gzip.GzipFile(out, 'wb', compresslevel=1, mtime=0) as f:
        f.write(data)
        for _ in range(mib): f.write(zeros)
elif kind == 'bz2':
    # bzip2 reads concatenated streams as one: the zeros are compressed
    # once, in a stream of their own, and repeated.
    chunk = 8
    block = bz2.compress(bytes(chunk << 20), 1)
    with open(out, 'wb') as f:
        f.write(bz2.compress(data, 1))
        for _ in range(mib // chunk): f.write(block)
elif kind == 'zip':
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        with z.open(sys.argv[5], 'w', force_zip64=True) as f:
            f.write(data)
            for _ in range(mib): f.write(zeros)
)";
    const std::string py = t.file("bomb.py", script);
    const std::string src = t.file("bomb-source", data);
    const std::string cmd = "python3 '" + py + "' " + kind + " '" + src + "' '" + out + "' " + std::to_string(mib) +
                            (member.empty() ? "" : " '" + member + "'") + " 2>&1";
    return std::system(cmd.c_str()) == 0 && url_test::exists(out);
}
