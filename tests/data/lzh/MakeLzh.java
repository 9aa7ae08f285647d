// Writes an LHa archive with the jlha library (jlha-utils):
//   java -cp /usr/share/java/jlha.jar MakeLzh.java OUT LEVEL METHOD FILE [METHOD FILE]...
import jp.gr.java_conf.dangan.util.lha.LhaHeader;
import jp.gr.java_conf.dangan.util.lha.LhaOutputStream;
import java.io.FileOutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Date;

public class MakeLzh {
    public static void main(String[] args) throws Exception {
        try (LhaOutputStream out = new LhaOutputStream(new FileOutputStream(args[0]))) {
            for (int i = 2; i + 1 < args.length; i += 2) {
                Path p = Paths.get(args[i + 1]);
                // A fixed time, so that remade fixtures change only with their contents.
                LhaHeader h = new LhaHeader(p.getFileName().toString(), new Date(1704067200000L));
                h.setCompressMethod(args[i]);
                h.setHeaderLevel(Integer.parseInt(args[1]));
                out.putNextEntry(h);
                out.write(Files.readAllBytes(p));
                out.closeEntry();
            }
        }
    }
}
