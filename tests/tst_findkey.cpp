#include "checks.h"
#include "fileutil.h"
#include "findkey.h"
#include "findkeycommand.h"
#include "shellquote.h"
#include "transform.h"
#include "transformed.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <iconv.h>

// Every change of SIGPIPE's handling in this process is counted: the
// program's own sigaction comes before the C library's for every library it
// loads, libmagic among them.
static std::atomic<int> SigpipeChanges{0};

extern "C" int sigaction(int signal, const struct sigaction* action,
                         struct sigaction* old) noexcept {
    using Real = int (*)(int, const struct sigaction*, struct sigaction*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "sigaction"));
    if (signal == SIGPIPE && action)
        ++SigpipeChanges;
    return real(signal, action, old);
}

namespace {

quint32 Crc32(const QByteArray& data) {
    quint32 crc = 0xFFFFFFFF;
    for (const char ch : data) {
        crc ^= static_cast<quint8>(ch);
        for (int i = 0; i < 8; ++i)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

QByteArray BigEndian(quint32 v, int size) {
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[size - 1 - i] = static_cast<char>(v >> (8 * i));
    return b;
}

QByteArray LittleEndian(quint32 v, int size) {
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = static_cast<char>(v >> (8 * i));
    return b;
}

QByteArray PdfHead() {
    return QByteArray("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"
                      "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                      "2 0 obj\n<< /Length 3000 /Filter /FlateDecode >>\nstream\n") +
           RandomBytes(3000, 11);
}

QByteArray PngHead() {
    QByteArray ihdr =
        "IHDR" + BigEndian(640, 4) + BigEndian(480, 4) + QByteArray("\x08\x06\0\0\0", 5);
    QByteArray idat = "IDAT" + RandomBytes(4000, 12);
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + BigEndian(13, 4) + ihdr +
           BigEndian(Crc32(ihdr), 4) + BigEndian(4000, 4) + idat + BigEndian(Crc32(idat), 4);
}

// An OpenDocument text: a zip whose first member is "mimetype", stored.
QByteArray OdtHead() {
    const QByteArray mime = "application/vnd.oasis.opendocument.text";
    auto local = [](const QByteArray& name, const QByteArray& data, int method) {
        return QByteArray("PK\x03\x04", 4) + LittleEndian(20, 2) + LittleEndian(0, 2) +
               LittleEndian(method, 2) + LittleEndian(0x5A21, 2) + LittleEndian(0x5B8F, 2) +
               LittleEndian(Crc32(data), 4) + LittleEndian(data.size(), 4) +
               LittleEndian(data.size(), 4) + LittleEndian(name.size(), 2) + LittleEndian(0, 2) +
               name + data;
    };
    return local("mimetype", mime, 0) + local("content.xml", RandomBytes(3000, 13), 8);
}

QByteArray Utf8Text();

// A gzip file holding `content` in one stored (uncompressed) deflate block.
QByteArray Gzip(const QByteArray& content) {
    const int n = static_cast<int>(content.size());
    return QByteArray("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03\x01", 11) + LittleEndian(n, 2) +
           LittleEndian(~n & 0xFFFF, 2) + content + LittleEndian(Crc32(content), 4) +
           LittleEndian(n, 4);
}

QByteArray Utf8Text() {
    QByteArray text;
    const char* lines[] = {
        "Grüße aus Köln: die Straßenbahn fährt über die Brücke.\n",
        "L'été dernier, à Noël, nous étions déjà très fatigués.\n",
        "Ångström och smörgåsbord är svenska ord.\n",
        "Съешь же ещё этих мягких французских булок.\n",
    };
    for (int i = 0; i < 40; ++i)
        text += lines[i % 4];
    return text;
}

// Types that libmagic names in its description only (its MIME type is
// application/octet-stream): timezone data, a Qt translation, a device tree
// blob, LLVM bitcode. Their bodies are random here, so only the signature
// can tell the key.
QByteArray TimezoneData() {
    // Version 2: the counts, then the 32-bit data (3 transitions, 2 types).
    QByteArray counts = BigEndian(2, 4) + BigEndian(2, 4) + BigEndian(0, 4) + BigEndian(3, 4) +
                        BigEndian(2, 4) + BigEndian(8, 4);
    QByteArray data = BigEndian(0x12345678, 4) + BigEndian(0x22345678, 4) +
                      BigEndian(0x32345678, 4) + QByteArray("\x00\x01\x00", 3) +
                      QByteArray("\x00\x00\x0e\x10\x00\x00\x00\x00\x1c\x20\x01\x04", 12) +
                      QByteArray("CET\0CEST\0", 8) + QByteArray("\0\0\0\0", 4);
    return "TZif2" + QByteArray(15, '\0') + counts + data + RandomBytes(2000, 21);
}

QByteArray QtTranslation() {
    return QByteArray("\x3C\xB8\x64\x18\xCA\xEF\x9C\x95\xCD\x21\x1C\xBF\x60\xA1\xBD\xDD", 16) +
           "\xA7\0\0\0\x02hu" + RandomBytes(3000, 22);
}

QByteArray DeviceTree() {
    return BigEndian(0xD00DFEED, 4) + BigEndian(3173, 4) + BigEndian(0x38, 4) +
           BigEndian(0xAC8, 4) + BigEndian(0x28, 4) + BigEndian(17, 4) + BigEndian(16, 4) +
           BigEndian(0, 4) + BigEndian(0xE0, 4) + BigEndian(0xA90, 4) + RandomBytes(3000, 23);
}

QByteArray Bitcode() {
    return QByteArray("BC\xC0\xDE\x35\x14\0\0\x05\0\0\0\x62\x0C\x30\x24", 16) +
           RandomBytes(3000, 24);
}

// An ISO 9660 image: 32 KiB for a boot loader (zeros here), then the volume
// descriptors, whose "CD001" libmagic looks for at 32769.
QByteArray IsoImage() {
    QByteArray primary = QByteArray("\x01"
                                    "CD001"
                                    "\x01\0",
                                    8) +
                         QByteArray(32, ' ') + QByteArray("TEST_VOLUME").leftJustified(32, ' ');
    primary = primary.leftJustified(2048, '\0');
    const QByteArray end = QByteArray("\xFF"
                                      "CD001"
                                      "\x01",
                                      7)
                               .leftJustified(2048, '\0');
    return QByteArray(32768, '\0') + primary + end + RandomBytes(40000, 25);
}

// A compiled terminfo entry: libmagic checks its first two bytes; the sizes
// in the header and the names after it bear them out.
QByteArray Terminfo() {
    const QByteArray names = "vt-test|test terminal of a hundred columns";
    QByteArray header;
    for (const int v : {0x011A, int(names.size()) + 1, 3, 4, 6, 40})
        header += LittleEndian(v, 2);
    QByteArray numbers =
        LittleEndian(100, 2) + LittleEndian(0xFFFF, 2) + LittleEndian(24, 2) + LittleEndian(8, 2);
    QByteArray strings;
    for (const int v : {0, 4, 0xFFFF, 9, 0xFFFF, 14})
        strings += LittleEndian(v, 2);
    return header + names + '\0' + QByteArray("\x01\0\x01", 3) + numbers + strings +
           QByteArray("\x07\0\r\0\x1b[H\0\x1b[2J\0\x1b[K\0\n\0\b\0", 21).leftJustified(40, '\0');
}

// An option ROM: 0x55 0xAA, its size, a jump; at 0x18 the offset of "PCIR".
QByteArray OptionRom() {
    QByteArray rom = QByteArray("\x55\xAA\x40\xE9\x4B\x01", 6).leftJustified(0x18, '\0') +
                     LittleEndian(0x1C, 2) + LittleEndian(0, 2) + "PCIR" + LittleEndian(0x10EC, 2) +
                     LittleEndian(0x8139, 2) + LittleEndian(0, 2) + LittleEndian(0x18, 2);
    return rom.leftJustified(0x40, '\0') + RandomBytes(4000, 26);
}

// Text formats whose MIME type is not text/*.
QByteArray PostScript() {
    QByteArray ps = "%!PS-Adobe-3.0\n%%Creator: a test\n%%Pages: 1\n%%EndComments\n";
    for (int i = 0; i < 60; ++i)
        ps += "newpath " + QByteArray::number(10 * i) + " 20 moveto 200 " + QByteArray::number(i) +
              " lineto stroke\n/Times-Roman findfont 12 scalefont setfont\n";
    return ps + "showpage\n%%EOF\n";
}

QByteArray Svg() {
    QByteArray svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">\n";
    for (int i = 0; i < 40; ++i)
        svg += "  <circle cx=\"" + QByteArray::number(i) + "\" cy=\"50\" r=\"" +
               QByteArray::number(i % 7) + "\" fill=\"none\" stroke=\"black\"/>\n";
    return svg + "</svg>\n";
}

QByteArray JavaScript() {
    QByteArray js;
    for (int i = 0; i < 40; ++i)
        js += "function update" + QByteArray::number(i) +
              "(element, value) {\n  if (value === undefined) return null;\n"
              "  element.textContent = String(value);\n  return element;\n}\n";
    return js;
}

// Text in Latin-1 and in UTF-16, as older and Windows programs write it.
QByteArray Latin1Text() {
    QByteArray text;
    for (int i = 0; i < 30; ++i)
        text +=
            "Gr\xFC\xDF"
            "e aus K\xF6ln: die Stra\xDF"
            "enbahn f\xE4hrt \xFC"
            "ber die Br\xFC"
            "cke.\n"
            "L'\xE9t\xE9 dernier, \xE0 No\xEBl, nous \xE9tions d\xE9j\xE0 tr\xE8s fatigu\xE9s.\n";
    return text;
}

QByteArray Utf16Text() {
    const QString text = QString::fromUtf8(Utf8Text());
    QByteArray bytes("\xFF\xFE", 2); // byte order mark, little-endian
    for (const QChar c : text)
        bytes += LittleEndian(c.unicode(), 2);
    return bytes;
}

// A certificate in PEM: its dashes turn into 0xCE 0xCE 0xCE 0xCE under one
// mask, the four bytes of a Java KeyStore's signature.
QByteArray PemCertificate() {
    const QByteArray body = RandomBytes(300, 27).toBase64();
    QByteArray pem = "-----BEGIN CERTIFICATE-----\n";
    for (qsizetype i = 0; i < body.size(); i += 64)
        pem += body.mid(i, 64) + '\n';
    return pem + "-----END CERTIFICATE-----\n";
}

// A short table, 389 bytes, mostly numbers.
QByteArray ShortCsv() {
    const char* stations[] = {"Oslo", "Bergen", "Stavanger", "Trondheim", "Kristiansand"};
    QByteArray csv = "date,station,temperature,rain\n";
    for (int day = 1; csv.size() < 389; ++day)
        csv += "2023-01-" + QByteArray::number(day).rightJustified(2, '0') + ',' +
               stations[day % 5] + ',' + QByteArray::number(-3.5 + day * 0.7, 'f', 1) + ',' +
               QByteArray::number(day % 4 * 1.5, 'f', 1) + "\n";
    return csv.left(389);
}

QByteArray EnglishText() {
    QByteArray text;
    for (int i = 0; i < 20; ++i)
        text += "The quick brown fox jumps over the lazy dog, and then it rests in the shade of a "
                "tree.\n"
                "Nothing in this letter is secret; it only keeps the file from a casual look.\n";
    return text;
}

// --- Text in other character sets, made here with the C library's iconv ----

// `text` (UTF-8) in `charset`, as iconv writes it.
QByteArray Encoded(const QByteArray& text, const char* charset) {
    const iconv_t cd = iconv_open(charset, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        qFatal("iconv cannot write %s", charset);
    QByteArray in = text;
    QByteArray out(in.size() * 4 + 16, '\0');
    char* from = in.data();
    char* to = out.data();
    std::size_t left = static_cast<std::size_t>(in.size());
    std::size_t room = static_cast<std::size_t>(out.size());
    if (iconv(cd, &from, &left, &to, &room) == static_cast<std::size_t>(-1) ||
        iconv(cd, nullptr, nullptr, &to, &room) == static_cast<std::size_t>(-1))
        qFatal("iconv cannot write the text in %s", charset);
    iconv_close(cd);
    out.truncate(to - out.data());
    return out;
}

// A few lines of prose in a script, repeated to about 1.5 KiB.
QByteArray Prose(const char* lines) {
    QByteArray text;
    while (text.size() < 1500)
        text += lines;
    return text;
}

QByteArray Russian() {
    return Prose("Съешь же ещё этих мягких французских булок, да выпей чаю.\n"
                 "В чащах юга жил бы цитрус? Да, но фальшивый экземпляр!\n"
                 "Широкая электрификация южных губерний даст мощный толчок подъёму сельского "
                 "хозяйства.\n");
}

QByteArray Japanese() {
    return Prose("いろはにほへと ちりぬるを わかよたれそ つねならむ。\n"
                 "日本語の文章を書いてみました。読めますか。\n"
                 "このファイルは鍵の検索を試すためのものです。\n");
}

QByteArray Chinese() {
    return Prose("我能吞下玻璃而不伤身体。这是一个测试文件，请不要删除。\n"
                 "天地玄黄，宇宙洪荒。日月盈昃，辰宿列张。\n");
}

QByteArray Korean() {
    return Prose("다람쥐 헌 쳇바퀴에 타고파. 키스의 고유조건은 입술끼리 만나야 하고 특별한 "
                 "기술은 필요치 않다.\n동해 물과 백두산이 마르고 닳도록 하느님이 보우하사.\n");
}
QByteArray TraditionalChinese() {
    return Prose("我能吞下玻璃而不傷身體。這是一個測試文件，請不要刪除。\n"
                 "天地玄黃，宇宙洪荒。日月盈昃，辰宿列張。\n");
}

// Numbers one to a line: the mask 0x03 turns the line feeds into tabs and
// leaves digits digits, a text of one line.
// Chinese poems as a fortune file shows them in colours (terminal escape
// sequences), with characters that only GB18030's four-byte form holds.
QByteArray ColouredChinese() {
    QByteArray text;
    for (int i = 0; text.size() < 3000; ++i)
        text += "\x1B[32m《静夜思》\x1B[m\n\x1B[33m作者：李白\x1B[m\n"
                "床前明月光，疑是地上霜。举头望明月，低头思故乡。㐀ä\n%\n";
    return text;
}

// Share prices by month: a table with missing values (runs of commas) and
// numbers printed to 17 digits, as a spreadsheet exports them.
// A word list, a word a line and no blanks (a spelling dictionary, a
// hyphenation table), from the UTF-8 words given, in an order that varies.
QByteArray WordList(const QByteArray& words) {
    const QList<QByteArray> list = words.split(' ');
    QByteArray text;
    for (qsizetype i = 0; text.size() < 3000; ++i)
        text += list[(i * 7 + i / list.size()) % list.size()] + '\n';
    return text;
}

QByteArray GreekWords() {
    return WordList("και του της το να με για από στο που δεν είναι θα οι σε ένα μια αλλά όταν "
                    "πολύ μετά ήταν έχει κάθε χρόνια σήμερα γλώσσα λέξη σπίτι θάλασσα ουρανός "
                    "νερό φως δρόμος πόλη χώρα άνθρωπος καιρός βιβλίο παιδί μητέρα");
}

QByteArray RussianWords() {
    return WordList("дом окно книга слово город время человек работа жизнь вопрос место "
                    "сторона голова лицо друг глаз дело земля конец часть война вода "
                    "ночь мысль история школа машина письмо улица деньги");
}

// An affix table whose columns are aligned with runs of blanks: more than
// half of it is blanks.
QByteArray AffixTable() {
    const char* rows[][2] = {{"а", "ата"},  {"а", "ите"}, {"ен", "ната"}, {"ен", "ните"},
                             {"ец", "еца"}, {"и", "ият"}, {"я", "ята"},   {"г", "зите"}};
    QByteArray text;
    for (int flag = 0; text.size() < 3000; ++flag) {
        const QByteArray name = QByteArray(1, static_cast<char>('A' + flag % 26));
        text += "SFX " + name + " Y 8\n";
        for (const auto& row : rows)
            text += "SFX " + name + "   " + QByteArray(row[0]).leftJustified(12) +
                    QByteArray(row[1]).leftJustified(14) + ".\n";
        text += '\n';
    }
    return text;
}

// An X25519 public key in DER: 44 bytes, four elements.
QByteArray SmallDerKey() {
    return QByteArray("\x30\x2A\x30\x05\x06\x03\x2B\x65\x6E\x03\x21\x00", 12) + RandomBytes(32, 43);
}

QByteArray SparseTable() {
    QByteArray csv = "Date,IBM,AAPL,MSFT,XRX,AMZN,DELL,GOOGL,ADBE,^GSPC,^IXIC,FTSE,DAX\n";
    quint64 seed = 12345;
    auto number = [&](int whole) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return QByteArray::number(static_cast<qulonglong>(seed >> 40) % whole) + '.' +
               QByteArray::number(static_cast<qulonglong>(seed >> 8) % 100000000000000000ULL)
                   .rightJustified(17, '1');
    };
    for (int row = 0; csv.size() < 8192; ++row)
        csv += QByteArray::number(1990 + row / 12) + '-' +
               QByteArray::number(row % 12 + 1).rightJustified(2, '0') + "-01," + number(20) + ',' +
               number(2) + ",,,,,," + number(3) + ',' + number(400) + '\n';
    return csv;
}

// JSON indented by four blanks a level: mostly blanks.
QByteArray IndentedJson() {
    QByteArray json = "{\n";
    for (int i = 0; json.size() < 1800; ++i)
        json += "    \"0010" + QByteArray::number(1000 + i) +
                "\": {\n        \"vr\": \"PN\",\n        \"Value\": [\n            {\n"
                "                \"Alphabetic\": \"\"\n            }\n        ]\n    },\n";
    return json + "}\n";
}

// An X bitmap: a C array of numbers, a blank after every comma.
QByteArray XBitmap() {
    QByteArray xbm = "#define gs_l_m.xbm_width 48\n#define gs_l_m.xbm_height 48\n"
                     "static unsigned char gs_l_m.xbm_bits[] = {\n";
    const char* bytes[] = {"0x00", "0x00", "0xf0", "0x00", "0xe0", "0x01", "0xff", "0x07"};
    for (int i = 0; i < 288; ++i)
        xbm += QByteArray(i % 12 ? " " : "   ") + bytes[i * 7 % 8 * (i % 3 != 0)] + ',' +
               (i % 12 == 11 ? "\n" : "");
    return xbm + "};\n";
}

// A Python pickle (protocol 2) of a dictionary of short strings and
// numbers, as Babel keeps its locale data.
QByteArray Pickle() {
    QByteArray p("\x80\x02}q\x00(", 5);
    auto string = [&](const QByteArray& s) { p += 'X' + LittleEndian(s.size(), 4) + s; };
    int memo = 1;
    for (const char* key : {"locale_id", "territories", "languages", "variants", "currency",
                            "first_day", "weekend_start", "min_days", "scripts", "eras"}) {
        string(key);
        p += 'q' + QByteArray(1, char(memo++));
        if (memo % 3)
            string(QByteArray(key).toUpper() + "_GH");
        else
            p += 'K' + QByteArray(1, char(memo));
        p += 'q' + QByteArray(1, char(memo++));
    }
    return p + "u.";
}

// A NumPy array pickled the way Python 2 did it: globals by name, strings
// as SHORT_BINSTRING, the array's bytes in one of them.
QByteArray NumpyPickle() {
    QByteArray data;
    for (int i = 0; i < 24; ++i)
        data += LittleEndian(quint32(i * 2654435761u), 4) + LittleEndian(0x3FF00000 + i, 4);
    return QByteArray("\x80\x02"
                      "cnumpy.core.multiarray\n_reconstruct\nq\x00"
                      "cnumpy\nndarray\nq\x01"
                      "K\x00\x85q\x02U\x01"
                      "b\x87q\x03Rq\x04(K\x01K\x18\x85"
                      "cnumpy\ndtype\nq\x05"
                      "U\x02"
                      "f8K\x00K\x01\x87Rq\x06(K\x03U\x01<NNNJ\xff\xff\xff\xffJ\xff\xff\xff\xff"
                      "K\x00tb\x89U\xC0",
                      130) +
           data + "tb.";
}

// A MATLAB 4 MAT-file (big-endian) with one 1 x 1 matrix of doubles: a
// header of zeros and small numbers, a name, eight bytes.
QByteArray Matlab4() {
    return BigEndian(1000, 4) + BigEndian(1, 4) + BigEndian(1, 4) + BigEndian(0, 4) +
           BigEndian(10, 4) + QByteArray("testminus", 10) + QByteArray("\xBF\xF0\0\0\0\0\0\0", 8);
}

QByteArray NumberList() {
    QByteArray list;
    for (int row = 0; list.size() < 3000; ++row)
        list += QByteArray::number(row * 0.37, 'f', 2) + '\n';
    return list;
}

// --- Formats whose signature is short or full of zeros ---------------------

QByteArray Le(quint32 v, int size) {
    return LittleEndian(v, size);
}

// A TIFF image of 64 x 64 grey pixels: header, a directory of eight entries,
// then the pixels (random here).
QByteArray Tiff(bool little) {
    auto n = [little](quint32 v, int size) { return little ? Le(v, size) : BigEndian(v, size); };
    QByteArray tiff = little ? QByteArray("II*\0", 4) : QByteArray("MM\0*", 4);
    tiff += n(8, 4);
    const quint32 entries[][3] = {{256, 3, 64}, {257, 3, 64},  {258, 3, 8}, {259, 3, 1},
                                  {262, 3, 1},  {273, 4, 110}, {277, 3, 1}, {279, 4, 4096}};
    tiff += n(8, 2);
    for (const auto& e : entries)
        tiff += n(e[0], 2) + n(e[1], 2) + n(1, 4) +
                (e[1] == 3 ? n(e[2], 2) + QByteArray(2, '\0') : n(e[2], 4));
    tiff += n(0, 4);
    return tiff + RandomBytes(4096, 31);
}

// A BMP of 32 x 32 pixels of 24 bits.
QByteArray Bmp() {
    const QByteArray pixels = RandomBytes(32 * 32 * 3, 32);
    return "BM" + Le(54 + pixels.size(), 4) + Le(0, 4) + Le(54, 4) + Le(40, 4) + Le(32, 4) +
           Le(32, 4) + Le(1, 2) + Le(24, 2) + Le(0, 4) + Le(pixels.size(), 4) + Le(2835, 4) +
           Le(2835, 4) + Le(0, 4) + Le(0, 4) + pixels;
}

// An icon of one 32 x 32 image of 32 bits, stored as a BMP without its file header.
QByteArray Ico() {
    const QByteArray image = Le(40, 4) + Le(32, 4) + Le(64, 4) + Le(1, 2) + Le(32, 2) + Le(0, 4) +
                             Le(4096, 4) + QByteArray(16, '\0') + RandomBytes(4096 + 128, 33);
    return QByteArray("\0\0\1\0\1\0\x20\x20\0\0", 10) + Le(1, 2) + Le(32, 2) + Le(image.size(), 4) +
           Le(22, 4) + image;
}

// An .lzma stream as xz --format=lzma writes it: properties 0x5D, an 8 MiB
// dictionary, the size unknown, then the range coder's first byte, zero.
QByteArray Lzma() {
    return "\x5D" + Le(8 << 20, 4) + QByteArray(8, '\xFF') + QByteArray(1, '\0') +
           RandomBytes(4000, 34);
}

// An ESRI shapefile of points: header, then records (random coordinates).
QByteArray Shapefile() {
    auto f64 = [](double v) {
        QByteArray b(8, '\0');
        std::memcpy(b.data(), &v, 8);
        return b;
    };
    QByteArray records;
    for (int i = 1; i <= 100; ++i)
        records += BigEndian(i, 4) + BigEndian(10, 4) + Le(1, 4) + RandomBytes(16, 35 + i);
    return BigEndian(9994, 4) + QByteArray(20, '\0') + BigEndian((100 + records.size()) / 2, 4) +
           Le(1000, 4) + Le(1, 4) + f64(-10.5) + f64(40.25) + f64(30.0) + f64(60.75) +
           QByteArray(32, '\0') + records;
}

// A NIfTI-1 image of 16 x 16 x 8 voxels of 16 bits, little-endian.
QByteArray Nifti() {
    QByteArray header(348, '\0');
    header.replace(0, 4, Le(348, 4));
    header.replace(40, 8, Le(3, 2) + Le(16, 2) + Le(16, 2) + Le(8, 2));
    header.replace(70, 4, Le(4, 2) + Le(16, 2)); // int16, 16 bits
    header.replace(108, 4, Le(0x43B00000, 4));   // vox_offset 352.0
    header.replace(344, 4, QByteArray("n+1\0", 4));
    return header + QByteArray(4, '\0') + RandomBytes(4096, 36);
}

// A dBase III table of two fields and a few records.
QByteArray Dbase() {
    auto field = [](const QByteArray& name, char type, int width) {
        QByteArray f = name.leftJustified(11, '\0') + type + QByteArray(4, '\0') + char(width) +
                       QByteArray(15, '\0');
        return f;
    };
    const QByteArray fields = field("NAME", 'C', 20) + field("AREA", 'N', 10);
    QByteArray records;
    const char* names[] = {"Ashe", "Alleghany", "Surry", "Currituck", "Northampton"};
    for (int i = 0; i < 40; ++i)
        records += ' ' + QByteArray(names[i % 5]).leftJustified(20, ' ') +
                   QByteArray::number(0.1 + i * 0.013, 'f', 3).rightJustified(10, ' ');
    return "\x03\x7C\x05\x0F" + Le(40, 4) + Le(32 + fields.size() + 1, 2) + Le(31, 2) +
           QByteArray(20, '\0') + fields + "\x0D" + records + "\x1A";
}

QByteArray Psd() {
    return "8BPS" + BigEndian(1, 2) + QByteArray(6, '\0') + BigEndian(3, 2) + BigEndian(480, 4) +
           BigEndian(640, 4) + BigEndian(8, 2) + BigEndian(3, 2) + BigEndian(0, 4) +
           RandomBytes(4000, 37);
}

QByteArray Midi() {
    const QByteArray track = RandomBytes(2000, 38);
    return "MThd" + BigEndian(6, 4) + BigEndian(1, 2) + BigEndian(2, 2) + BigEndian(96, 2) +
           "MTrk" + BigEndian(track.size(), 4) + track;
}

// An X11 PCF font of three tables: properties, compressed metrics (five
// bytes a glyph, each a small number plus 0x80: the same for every glyph
// of a font of one width), bitmaps.
QByteArray Pcf() {
    QByteArray metrics = Le(0x10E, 4) + BigEndian(1600, 2);
    for (int glyph = 0; glyph < 1600; ++glyph)
        metrics += QByteArray("\x80\x92\x92\x8F\x83", 5);
    const QByteArray properties = Le(0x0E, 4) + "FONT\0WEIGHT_NAME\0Medium\0" + QByteArray(36, 0);
    const QByteArray bitmaps = Le(0x0E, 4) + RandomBytes(2000, 44);
    QByteArray tables[] = {properties, metrics, bitmaps};
    const int types[] = {1, 4, 8};
    QByteArray toc = QByteArray("\1fcp", 4) + Le(3, 4);
    QByteArray body;
    for (int i = 0; i < 3; ++i) {
        toc += Le(types[i], 4) + tables[i].left(4) + Le(static_cast<quint32>(tables[i].size()), 4) +
               Le(static_cast<quint32>(8 + 16 * 3 + body.size()), 4);
        body += tables[i];
        while (body.size() % 4)
            body += '\0';
    }
    return toc + body;
}

// An LZ4 frame as lz4(1) writes it: independent blocks of at most 4 MiB, a
// checksum of the content.
QByteArray Lz4() {
    return QByteArray("\x04\x22\x4D\x18\x64\x70\xB9", 7) + Le(3000, 4) + RandomBytes(3000, 39);
}

// A GIMP brush of 32 x 32 grey pixels.
QByteArray GimpBrush() {
    const QByteArray name = "Round Fuzzy";
    return BigEndian(28 + name.size() + 1, 4) + BigEndian(2, 4) + BigEndian(32, 4) +
           BigEndian(32, 4) + BigEndian(1, 4) + "GIMP" + BigEndian(25, 4) + name + '\0' +
           RandomBytes(32 * 32, 40);
}

// The index strfile(1) writes for a file of 60 quotes.
QByteArray FortuneIndex() {
    QByteArray index = BigEndian(2, 4) + BigEndian(60, 4) + BigEndian(400, 4) + BigEndian(20, 4) +
                       BigEndian(0, 4) + "%" + QByteArray(3, '\0');
    quint32 offset = 0;
    for (int i = 0; i <= 60; ++i) {
        index += BigEndian(offset, 4);
        offset += 20 + (i * 97) % 380;
    }
    return index;
}

QByteArray Protected(const QByteArray& data, int key) {
    return Transformed(data, static_cast<std::uint8_t>(key));
}

} // namespace

class TestFindKey : public QObject {
    Q_OBJECT
private slots:
    void findKeys_data();
    void findKeys();
    void shortTextListed_data();
    void shortTextListed();
    void pickleStructure();
    void textPlausibility_data();
    void textPlausibility();
    void restoreCommand_data();
    void restoreCommand();
    void runFindKey_data();
    void runFindKey();
    void signatureBeyondHead();
    void libmagicStaysInProcess_data();
    void libmagicStaysInProcess();

private:
    QTemporaryDir m_dir;
};

void TestFindKey::findKeys_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("firstKey"); // -2: nothing found
    QTest::addColumn<QString>("mime");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("text"); // the search reads it as text

    QTest::newRow("pdf, key 42") << Protected(PdfHead(), 42) << 42 << "application/pdf"
                                 << "PDF document, version 1.7" << false;
    QTest::newRow("png, key 0") << Protected(PngHead(), 0) << 0 << "image/png"
                                << "PNG image data, 640 x 480" << false;
    QTest::newRow("png, key 254 (one bit)") << Protected(PngHead(), 254) << 254 << "image/png"
                                            << "PNG image data" << false;
    // JPEG's signature is three bytes; "JFIF" after it bears it out.
    QTest::newRow("jpeg, key 3")
        << Protected(QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01"
                                "\x00\x00",
                                20) +
                         RandomBytes(4000, 14),
                     3)
        << 3 << "image/jpeg"
        << "JPEG image data, JFIF standard" << false;
    QTest::newRow("odt, key 137") << Protected(OdtHead(), 137) << 137
                                  << "application/vnd.oasis.opendocument.text"
                                  << "OpenDocument Text" << false;
    // gzip's signature alone is too short to tell from chance; its contents
    // bear it out.
    QTest::newRow("gzip of text, key 77")
        << Protected(Gzip(Utf8Text()), 77) << 77 << "application/gzip"
        << "gzip compressed data" << false;
    // Other keys turn blanks into '!' or flip the case and stay text; they
    // must come later.
    QTest::newRow("utf-8 text, key 200") << Protected(Utf8Text(), 200) << 200 << "text/plain"
                                         << "UTF-8" << true;
    QTest::newRow("utf-8 text, key 223 (mask 0x20)")
        << Protected(Utf8Text(), 223) << 223 << "text/plain"
        << "UTF-8" << true;
    // The head ends inside a character of a longer text.
    const QByteArray longText = Utf8Text().repeated(4);
    QTest::newRow("utf-8 text cut inside a character, key 90")
        << Protected(longText.left(longText.indexOf("ü", 4000) + 1), 90) << 90 << "text/plain"
        << "UTF-8" << true;
    // Types whose MIME type is application/octet-stream: libmagic names them
    // in its description only.
    QTest::newRow("timezone data, key 5")
        << Protected(TimezoneData(), 5) << 5 << QString() << "timezone data" << false;
    QTest::newRow("Qt translation, key 99")
        << Protected(QtTranslation(), 99) << 99 << QString() << "Qt Translation file" << false;
    QTest::newRow("device tree blob, key 170")
        << Protected(DeviceTree(), 170) << 170 << QString() << "Device Tree Blob" << false;
    QTest::newRow("LLVM bitcode, key 31")
        << Protected(Bitcode(), 31) << 31 << QString() << "LLVM IR bitcode" << false;
    // A signature beyond the first 8 KiB.
    QTest::newRow("ISO 9660 image, key 61") << Protected(IsoImage(), 61) << 61 << QString()
                                            << "ISO 9660 CD-ROM filesystem data" << false;
    // Weak signatures that structure bears out.
    QTest::newRow("terminfo, key 120")
        << Protected(Terminfo(), 120) << 120 << QString() << "terminfo" << false;
    QTest::newRow("option ROM, key 7")
        << Protected(OptionRom(), 7) << 7 << QString() << "ROM Ext." << false;
    QTest::newRow("gzip of random bytes, key 150")
        << Protected(Gzip(RandomBytes(3000, 28)), 150) << 150 << QString() << "gzip compressed data"
        << false;
    // Text formats whose MIME type is not text/*.
    QTest::newRow("PostScript, key 77")
        << Protected(PostScript(), 77) << 77 << QString() << "PostScript document" << true;
    QTest::newRow("SVG, key 190") << Protected(Svg(), 190) << 190 << QString() << "SVG" << true;
    QTest::newRow("JavaScript, key 64")
        << Protected(JavaScript(), 64) << 64 << QString() << QString() << true;
    // Text that is not UTF-8.
    QTest::newRow("Latin-1 text, key 33")
        << Protected(Latin1Text(), 33) << 33 << QString() << "ISO-8859 text" << true;
    QTest::newRow("UTF-16 text, key 211")
        << Protected(Utf16Text(), 211) << 211 << QString() << "UTF-16" << true;
    // Four dashes are a Java KeyStore's signature under another key.
    QTest::newRow("PEM certificate, key 140")
        << Protected(PemCertificate(), 140) << 140 << QString() << "PEM certificate" << true;
    // Short text: digits and commas read as text under several keys.
    QTest::newRow("389-byte table, key 101")
        << Protected(ShortCsv(), 101) << 101 << QString() << "text" << true;
    // Keys 252 to 254 change only the lowest bits: the file is still text.
    for (const int key : {252, 253, 254})
        QTest::addRow("English text, key %d", key)
            << Protected(EnglishText(), key) << key << QString() << "ASCII text" << true;
    // Text whose letters are bytes from 0x80 up: a reading that decodes as
    // text in some character set beats "data" under the key that turns the
    // commonest of those bytes into zero.
    QTest::newRow("Russian, UTF-8, key 9")
        << Protected(Russian(), 9) << 9 << QString() << "UTF-8" << true;
    QTest::newRow("Russian, KOI8-R, key 160")
        << Protected(Encoded(Russian(), "KOI8-R"), 160) << 160 << QString() << "text" << true;
    QTest::newRow("Russian, CP1251, key 47")
        << Protected(Encoded(Russian(), "CP1251"), 47) << 47 << QString() << "text" << true;
    QTest::newRow("Russian, UTF-16BE without BOM, key 120")
        << Protected(Encoded(Russian(), "UTF-16BE"), 120) << 120 << QString() << QString() << true;
    QTest::newRow("Japanese, UTF-8, key 75")
        << Protected(Japanese(), 75) << 75 << QString() << "UTF-8" << true;
    QTest::newRow("Japanese, Shift_JIS, key 200")
        << Protected(Encoded(Japanese(), "SHIFT_JIS"), 200) << 200 << QString() << QString()
        << true;
    QTest::newRow("Japanese, EUC-JP, key 18")
        << Protected(Encoded(Japanese(), "EUC-JP"), 18) << 18 << QString() << QString() << true;
    QTest::newRow("Japanese, ISO-2022-JP, key 99")
        << Protected(Encoded(Japanese(), "ISO-2022-JP"), 99) << 99 << QString() << QString()
        << true;
    QTest::newRow("Chinese, GBK, key 230")
        << Protected(Encoded(Chinese(), "GBK"), 230) << 230 << QString() << QString() << true;
    QTest::newRow("Chinese, Big5, key 61") << Protected(Encoded(TraditionalChinese(), "BIG5"), 61)
                                           << 61 << QString() << QString() << true;
    // ISO-8859-5's lowercase letters (0xD0 to 0xEF) turn into small numbers
    // under one mask: binary data, unless the letters' own frequencies count.
    QTest::newRow("Russian, ISO-8859-5, key 205")
        << Protected(Encoded(Russian(), "ISO-8859-5"), 205) << 205 << QString() << "text" << true;
    QTest::newRow("Russian, ISO-8859-5, not protected")
        << Encoded(Russian(), "ISO-8859-5") << FindKeyNoKey << QString() << "text" << true;
    QTest::newRow("Chinese in colours, GB18030, key 98")
        << Protected(Encoded(ColouredChinese(), "GB18030"), 98) << 98 << QString() << QString()
        << true;
    QTest::newRow("Chinese in colours, GB18030, not protected")
        << Encoded(ColouredChinese(), "GB18030") << FindKeyNoKey << QString() << QString() << true;
    QTest::newRow("Korean, ISO-2022-KR, key 140")
        << Protected(Encoded(Korean(), "ISO-2022-KR"), 140) << 140 << QString() << QString()
        << true;
    // Keys below 128 turn text into bytes from 0x80 up, whose escapes (and
    // last line feed) must still be found.
    QTest::newRow("Korean, ISO-2022-KR, key 17")
        << Protected(Encoded(Korean(), "ISO-2022-KR"), 17) << 17 << QString() << QString() << true;
    QTest::newRow("one word in capitals, key 77")
        << Protected("README\n", 77) << 77 << QString() << QString() << true;
    QTest::newRow("Korean, ISO-2022-KR, not protected")
        << Encoded(Korean(), "ISO-2022-KR") << FindKeyNoKey << QString() << QString() << true;
    QTest::newRow("Russian, KOI8-R, not protected")
        << Encoded(Russian(), "KOI8-R") << FindKeyNoKey << QString() << "text" << true;
    QTest::newRow("Japanese, Shift_JIS, not protected")
        << Encoded(Japanese(), "SHIFT_JIS") << FindKeyNoKey << QString() << QString() << true;
    QTest::newRow("Chinese, UTF-8, not protected")
        << Chinese() << FindKeyNoKey << QString() << "UTF-8" << true;
    // A word a line: line feeds instead of blanks between the words.
    QTest::newRow("Greek word list, ISO-8859-7, key 107")
        << Protected(Encoded(GreekWords(), "ISO-8859-7"), 107) << 107 << QString() << "text"
        << true;
    QTest::newRow("Greek word list, ISO-8859-7, not protected")
        << Encoded(GreekWords(), "ISO-8859-7") << FindKeyNoKey << QString() << "text" << true;
    QTest::newRow("Russian word list, KOI8-R, key 172")
        << Protected(Encoded(RussianWords(), "KOI8-R"), 172) << 172 << QString() << "text" << true;
    // Columns aligned with blanks: more than half of it blanks.
    QTest::newRow("affix table, UTF-8, key 146")
        << Protected(AffixTable(), 146) << 146 << QString() << "UTF-8" << true;
    QTest::newRow("affix table, UTF-8, not protected")
        << AffixTable() << FindKeyNoKey << QString() << "UTF-8" << true;
    // Text encoded as text: no blanks, letters and digits evenly spread.
    QTest::newRow("base64, key 140")
        << Protected(RandomBytes(3000, 41).toBase64(QByteArray::Base64Encoding), 140) << 140
        << QString() << "text" << true;
    QByteArray wrapped;
    for (const QByteArray b64 = Bmp().toBase64(); wrapped.size() < b64.size() * 77 / 76;)
        wrapped += b64.mid(wrapped.size() / 77 * 76, 76) + '\n';
    QTest::newRow("base64 in lines, key 3")
        << Protected(wrapped, 3) << 3 << QString() << "text" << true;
    QByteArray uu = "begin 644 image.bmp\n";
    const QByteArray bmp = Bmp();
    for (qsizetype at = 0; at < bmp.size(); at += 45) {
        const QByteArray part = bmp.mid(at, 45);
        uu += char(0x20 + part.size());
        for (qsizetype i = 0; i < part.size(); i += 3) {
            const QByteArray three = part.mid(i, 3).leftJustified(3, '\0');
            const quint32 v = (quint8(three[0]) << 16) | (quint8(three[1]) << 8) | quint8(three[2]);
            for (int k = 3; k >= 0; --k) {
                const int c = (v >> (6 * k)) & 0x3F;
                uu += char(c ? 0x20 + c : '`');
            }
        }
        uu += '\n';
    }
    uu += "`\nend\n";
    QTest::newRow("uuencoded, key 201")
        << Protected(uu, 201) << 201 << QString() << "uuencoded" << true;
    // The mask 0x03 turns line feeds into tabs and tabs into line feeds.
    QTest::newRow("numbers, one a line, key 252")
        << Protected(NumberList(), 252) << 252 << QString() << "text" << true;
    // ... and turns commas into slashes, which come twice in a row as often.
    QTest::newRow("table with missing values, key 173")
        << Protected(SparseTable(), 173) << 173 << QString() << "text" << true;
    QTest::newRow("table with missing values, not protected")
        << SparseTable() << FindKeyNoKey << QString() << "text" << true;
    // Three quarters blanks: the indentation is no sign of binary zeros.
    QTest::newRow("indented JSON, key 29")
        << Protected(IndentedJson(), 29) << 29 << QString() << "JSON" << true;
    QTest::newRow("indented JSON, not protected")
        << IndentedJson() << FindKeyNoKey << QString() << "JSON" << true;
    // The mask 0x55 swaps the blank with 'u', '0' with 'e' and the line feed
    // with '_': "0x00, " reads as the English-like "ue-eey".
    QTest::newRow("X bitmap, key 235")
        << Protected(XBitmap(), 235) << 235 << QString() << "xbm" << true;
    QTest::newRow("X bitmap, not protected")
        << XBitmap() << FindKeyNoKey << QString() << "xbm" << true;
    // Short or zero-filled signatures that a structure check bears out.
    QTest::newRow("TIFF, little-endian, key 44") << Protected(Tiff(true), 44) << 44 << "image/tiff"
                                                 << "TIFF image data, little-endian" << false;
    QTest::newRow("TIFF, big-endian, key 180") << Protected(Tiff(false), 180) << 180 << "image/tiff"
                                               << "TIFF image data, big-endian" << false;
    QTest::newRow("BMP, key 66") << Protected(Bmp(), 66) << 66 << QString() << "PC bitmap" << false;
    QTest::newRow("ICO, key 5") << Protected(Ico(), 5) << 5 << QString() << "icon" << false;
    QTest::newRow("LZMA, key 250") << Protected(Lzma(), 250) << 250 << QString() << "LZMA" << false;
    QTest::newRow("ESRI shapefile, key 111")
        << Protected(Shapefile(), 111) << 111 << QString() << "ESRI Shapefile" << false;
    QTest::newRow("NIfTI-1, key 17")
        << Protected(Nifti(), 17) << 17 << QString() << "NIfTI" << false;
    QTest::newRow("dBase table, key 222")
        << Protected(Dbase(), 222) << 222 << QString() << "dBase" << false;
    QTest::newRow("Photoshop image, key 90")
        << Protected(Psd(), 90) << 90 << QString() << "Photoshop" << false;
    QTest::newRow("MIDI, key 130") << Protected(Midi(), 130) << 130 << QString() << "MIDI" << false;
    QTest::newRow("PCF font, key 127")
        << Protected(Pcf(), 127) << 127 << QString() << "Portable Compiled Font" << false;
    QTest::newRow("LZ4, key 72") << Protected(Lz4(), 72) << 72 << QString() << "LZ4" << false;
    QTest::newRow("GIMP brush, key 33")
        << Protected(GimpBrush(), 33) << 33 << QString() << "GIMP brush" << false;
    QTest::newRow("fortune index, key 150")
        << Protected(FortuneIndex(), 150) << 150 << QString() << QString() << false;
    QTest::newRow("Python pickle, key 117")
        << Protected(Pickle(), 117) << 117 << QString() << QString() << false;
    QTest::newRow("MATLAB 4 file of 38 bytes, key 94")
        << Protected(Matlab4(), 94) << 94 << QString() << "Matlab v4" << false;
    QTest::newRow("small DER key, key 19")
        << Protected(SmallDerKey(), 19) << 19 << QString() << QString() << false;
    QTest::newRow("small DER key, not protected")
        << SmallDerKey() << FindKeyNoKey << QString() << QString() << false;
    // A zlib stream behind its inflated size (qCompress, R's lazy-load
    // databases).
    QTest::newRow("zlib behind its size, key 61")
        << Protected(qCompress(EnglishText()), 61) << 61 << QString() << QString() << false;
    QTest::newRow("pdf, not protected") << PdfHead() << FindKeyNoKey << "application/pdf"
                                        << "PDF document" << false;
    QTest::newRow("timezone data, not protected")
        << TimezoneData() << FindKeyNoKey << QString() << "timezone data" << false;
    QTest::newRow("Latin-1 text, not protected")
        << Latin1Text() << FindKeyNoKey << QString() << "ISO-8859 text" << true;
    QTest::newRow("text, not protected") << Utf8Text() << FindKeyNoKey << "text/plain"
                                         << "UTF-8" << true;
    for (quint32 seed : {101u, 102u, 103u, 104u, 105u, 106u})
        QTest::addRow("random 8 KiB, seed %u", seed)
            << RandomBytes(FindKeyHeadSize, seed) << -2 << QString() << QString() << false;
    // Random bytes that one key turns into a three-byte signature and nothing
    // more (a netpbm header, "P5\n", and no size).
    QTest::newRow("netpbm signature, then random")
        << Protected("P5\nZ" + RandomBytes(4000, 15), 200) << -2 << QString() << QString() << false;
    QTest::newRow("random 100 bytes")
        << RandomBytes(100, 107) << -2 << QString() << QString() << false;
    QTest::newRow("empty") << QByteArray() << -2 << QString() << QString() << false;
}

void TestFindKey::findKeys() {
    QFETCH(QByteArray, head);
    QFETCH(int, firstKey);
    QFETCH(QString, mime);
    QFETCH(QString, description);
    QFETCH(bool, text);

    const QList<KeyCandidate> found = FindKeys(head);
    if (firstKey == -2) {
        QVERIFY2(found.isEmpty(), qPrintable(found.value(0).description));
        return;
    }
    QVERIFY(!found.isEmpty());
    const KeyCandidate& best = found.first();
    QVERIFY2(best.key == firstKey,
             qPrintable(QStringLiteral("key %1 first: %2").arg(best.key).arg(best.description)));
    if (!mime.isEmpty())
        QCOMPARE(best.mimeType, mime);
    QVERIFY2(best.description.contains(description), qPrintable(best.description));
    QCOMPARE(best.text, text);
    // A protected file is never taken for an unprotected one.
    if (firstKey != FindKeyNoKey)
        for (const KeyCandidate& c : found)
            QVERIFY(c.key != FindKeyNoKey);
    // A protected binary file that a signature bears out is far ahead of
    // anything else listed (most often alone); text may have a few more
    // close behind, and so may a head of a few hundred bytes.
    if (!best.text && best.typed && head.size() >= 1024)
        for (const KeyCandidate& c : found.mid(1))
            QVERIFY2(c.score <= best.score - 16,
                     qPrintable(QStringLiteral("key %1 (%2) only %3 bits behind")
                                    .arg(c.key)
                                    .arg(c.description)
                                    .arg(best.score - c.score)));
}

// A file of one word cannot always be told from the same word in the other
// case, but its key must be in the list (among those shown): the capitals
// of a word in capitals come together, and a text file ends with a line
// feed.
void TestFindKey::shortTextListed_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("key");
    QTest::newRow("NAME, key 0") << QByteArray("NAME\n") << 0;
    QTest::newRow("README, key 77") << QByteArray("README\n") << 77;
    // A few signs and digits beat random bytes by little.
    QTest::newRow("GPL-2+, key 35") << QByteArray("GPL-2+\n") << 35;
    QTest::newRow("2.7.18, key 200") << QByteArray("2.7.18\n") << 200;
}

void TestFindKey::shortTextListed() {
    QFETCH(QByteArray, text);
    QFETCH(int, key);
    const QList<KeyCandidate> found = FindKeys(Protected(text, key)).mid(0, FindKeyMostShown);
    QVERIFY(std::any_of(found.begin(), found.end(),
                        [&](const KeyCandidate& c) { return c.key == key; }));
}

// The walk over a pickle's opcodes reaches its STOP, through strings of
// every kind of length (Python 2's SHORT_BINSTRING holds NumPy's data).
void TestFindKey::pickleStructure() {
    QVERIFY(findkey::CheckPickle(Pickle()).bits >= 28);
    QVERIFY(findkey::CheckPickle(NumpyPickle()).bits >= 28);
    QCOMPARE(findkey::CheckPickle(Pickle().chopped(1) + "x.").bits, 0);
}

void TestFindKey::textPlausibility_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");

    const QByteArray text = Utf8Text();
    QTest::newRow("prose") << text << 0.9 << 1.0;
    // The head may end inside a character.
    QTest::newRow("cut inside a character") << text.left(text.lastIndexOf("ü") + 1) << 0.9 << 1.0;
    QTest::newRow("latin-1") << Latin1Text() << 0.9 << 1.0;
    QTest::newRow("utf-16") << Utf16Text() << 0.9 << 1.0;
    QTest::newRow("binary") << RandomBytes(4000, 29) << 0.0 << 0.0;
    QTest::newRow("blanks and a few letters") << QByteArray(4000, ' ') + "abc\n" << 0.0 << 0.0;
    QTest::newRow("blanks as '!'") << Protected(text, 254) << 0.0 << 0.8;
    QTest::newRow("control characters") << QByteArray("ab\x01\x02\x03\x04 cd\n") << 0.0 << 0.1;
    // Numbers are text, if less like prose.
    QTest::newRow("numbers") << QByteArray("12.5,3.25,100\n7,8,9\n") << 0.3 << 1.0;
}

void TestFindKey::textPlausibility() {
    QFETCH(QByteArray, bytes);
    QFETCH(double, min);
    QFETCH(double, max);
    const double p = TextPlausibility(bytes);
    QVERIFY2(p >= min && p <= max, qPrintable(QString::number(p)));
}

void TestFindKey::restoreCommand_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "letter.vtn";
    QTest::newRow("blank") << "my letter.vtn";
    QTest::newRow("quote") << "Bob's letter.vtn";
    QTest::newRow("line break") << "two\nlines.vtn";
    QTest::newRow("tab, backslash, quote") << "a\tb\\c'd\x01.vtn";
    QTest::newRow("shell characters") << "$(rm -rf x) `y` *;&|<>.vtn";
    QTest::newRow("leading dash") << "-rf.vtn";
    QTest::newRow("non-ASCII") << "Grüße/Köln.vtn";
}

void TestFindKey::restoreCommand() {
    // The command, pasted into bash, must pass exactly these arguments.
    QFETCH(QString, name);
    const QString command = QString::fromUtf8(RestoreCommand(7, name.toUtf8()));
    QVERIFY(!command.contains(u'\n'));
    QVERIFY(command.startsWith(u"vortane "));

    QProcess bash;
    bash.start("bash", {"-c", "printf '%s\\0' " + command.mid(8)});
    QVERIFY(bash.waitForFinished(10000));
    QCOMPARE(bash.exitCode(), 0);
    const QList<QByteArray> args = bash.readAllStandardOutput().split('\0');
    const QString used = name.startsWith(u'-') ? "./" + name : name;
    QCOMPARE(args.size(), 5); // four and the empty rest after the last '\0'
    QCOMPARE(args[0], "--key");
    QCOMPARE(args[1], "7");
    QCOMPARE(QString::fromUtf8(args[2]), used);
    QCOMPARE(QString::fromUtf8(args[3]), used + ".restored");
}

void TestFindKey::runFindKey_data() {
    QTest::addColumn<QByteArray>("content"); // written to a file unless null
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    QTest::newRow("protected pdf") << Protected(PdfHead(), 42) << "letter 1.vtn" << 0
                                   << "key 42: PDF document, version 1.7  ->  vortane --key 42 "
                                      "'%1' '%1.restored'\n"
                                   << "";
    QTest::newRow("plain pdf") << PdfHead() << "plain.pdf" << 0
                               << "none: PDF document, version 1.7 (the file is not protected)\n"
                               << "";
    QTest::newRow("random") << RandomBytes(20000, 5) << "random.bin" << 1 << ""
                            << "vortane: No key found: the start of %1 is not a type this program "
                               "recognises under any key.\n";
    // A very short file reads as text under several keys: at most ten are
    // listed, and a line says how many more there are.
    QTest::newRow("three letters: none first") << QByteArray("vm\n") << "short.txt" << 0
                                               << "none: ASCII text (the file is not protected)\n"
                                                  "LINES:10\n"
                                               << "";
    QTest::newRow("two letters: ten lines at most")
        << QByteArray("vm") << "short.txt" << 0 << "LINES:10\n"
        << "";
    QTest::newRow("missing") << QByteArray() << "missing.vtn" << 2 << ""
                             << "vortane: File not found.\n";
    QTest::newRow("folder") << QByteArray() << "." << 2 << ""
                            << "vortane: File access denied.\n";
}

void TestFindKey::runFindKey() {
    QFETCH(QByteArray, content);
    QFETCH(QString, name);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    const QString path = QDir(m_dir.path()).filePath(name);
    if (!content.isNull())
        QVERIFY(WriteFile(path, content));
    QByteArray outBytes;
    QByteArray errBytes;
    QCOMPARE(RunFindKey(QFile::encodeName(path), outBytes, errBytes), exitCode);
    const QString outText = QString::fromUtf8(outBytes);
    const QString errText = QString::fromUtf8(errBytes);
    if (out.contains("LINES:10")) {
        // Several keys match: ten lines at most, the first as given; with
        // more than ten, an eleventh says how many more.
        const QStringList lines = outText.split('\n', Qt::SkipEmptyParts);
        QVERIFY2(!lines.isEmpty() && lines.size() <= 11, qPrintable(outText));
        if (!out.startsWith("LINES:"))
            QCOMPARE(lines.first() + '\n', out.section('\n', 0, 0) + '\n');
        const bool more = QRegularExpression("^\\(\\d+ more keys give weaker matches\\)$")
                              .match(lines.last())
                              .hasMatch();
        QCOMPARE(more, lines.size() == 11);
        if (out.startsWith("LINES:"))
            QVERIFY2(more, qPrintable(outText)); // this one has more than ten
        return;
    }
    QCOMPARE(outText, out.contains(u"%1") ? out.arg(path) : out);
    QCOMPARE(errText, err.contains(u"%1") ? err.arg(path) : err);
}

void TestFindKey::signatureBeyondHead() {
    // The first 8 KiB of an ISO image say nothing under any key: the search
    // reads on, to 64 KiB, and finds the signature at 32769.
    const QString path = QDir(m_dir.path()).filePath("image.iso.vtn");
    QVERIFY(WriteFile(path, Protected(IsoImage(), 61)));
    const QByteArray name = QFile::encodeName(path);
    QVERIFY(NeedsLongerHead(FindKeys(ReadFileHead(name))));
    QCOMPARE(ReadFileHead(name, FindKeyLongHeadSize).size(), FindKeyLongHeadSize);
    QByteArray out;
    QByteArray err;
    QCOMPARE(RunFindKey(name, out, err), 0);
    QVERIFY2(out.startsWith("key 61: ISO 9660 CD-ROM filesystem data"), out.constData());
    QCOMPARE(err, QByteArray());
}

void TestFindKey::libmagicStaysInProcess_data() {
    // Compressed data of every kind libmagic would hand to a program (compress
    // and gzip to gzip -d, bzip2, xz), as it is and protected.
    QTest::addColumn<QByteArray>("head");
    const QByteArray heads[] = {
        QByteArray("\x1F\x9D\x90", 3) + RandomBytes(4000, 30),
        Gzip(Utf8Text()),
        QByteArray("BZh91AY&SY", 10) + RandomBytes(4000, 31),
        QByteArray("\xFD"
                   "7zXZ\0\0\x04",
                   8) +
            RandomBytes(4000, 32),
    };
    const char* names[] = {"compress", "gzip", "bzip2", "xz"};
    for (int i = 0; i < 4; ++i) {
        QTest::addRow("%s", names[i]) << heads[i];
        QTest::addRow("%s, key 9", names[i]) << Protected(heads[i], 9);
    }
}

void TestFindKey::libmagicStaysInProcess() {
    // No program is started on the user's data (a decompressor found along
    // PATH would be), and the process's SIGPIPE handling, shared by all
    // threads, is left alone.
    QFETCH(QByteArray, head);
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const QString marker = bin.filePath("ran");
    for (const char* program : {"gzip", "uncompress", "bzip2", "xz", "lzip", "zstd", "lz4"}) {
        QFile script(bin.filePath(program));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\ntouch '" + marker.toUtf8() + "'\ncat >/dev/null\n");
        script.close();
        QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
    SigpipeChanges = 0;
    const QList<KeyCandidate> found = FindKeys(head);
    qputenv("PATH", path);
    QVERIFY2(!QFile::exists(marker), "a program was started on the data");
    QCOMPARE(SigpipeChanges.load(), 0);
    Q_UNUSED(found);
}

QTEST_GUILESS_MAIN(TestFindKey)
#include "tst_findkey.moc"
