// A few public-domain hymns for a fresh workspace's files2convert folder,
// and a medley long enough to be moved aside by the default limit of 8000
// characters.
#ifndef APP_SAMPLE_LYRICS_H_
#define APP_SAMPLE_LYRICS_H_

// Pairs a file name with its text; both point at string literals with static storage, so an entry
// owns nothing and needs no cleanup.
struct SampleLyric {
  const char* file_name;
  const char* text;
};

// Stanzas are set apart by an empty line and the text ends with a newline, as in the other two
// hymns.
inline constexpr char kAmazingGrace[] =
    "Amazing grace! How sweet the sound\n"
    "That saved a wretch like me!\n"
    "I once was lost, but now am found;\n"
    "Was blind, but now I see.\n"
    "\n"
    "'Twas grace that taught my heart to fear,\n"
    "And grace my fears relieved;\n"
    "How precious did that grace appear\n"
    "The hour I first believed.\n"
    "\n"
    "Through many dangers, toils and snares,\n"
    "I have already come;\n"
    "'Tis grace hath brought me safe thus far,\n"
    "And grace will lead me home.\n";

// Like the other hymns, a few hundred characters long, far below the default limit of 8000.
inline constexpr char kSilentNight[] =
    "Silent night, holy night,\n"
    "All is calm, all is bright\n"
    "Round yon virgin mother and child.\n"
    "Holy infant so tender and mild,\n"
    "Sleep in heavenly peace,\n"
    "Sleep in heavenly peace.\n"
    "\n"
    "Silent night, holy night,\n"
    "Shepherds quake at the sight;\n"
    "Glories stream from heaven afar,\n"
    "Heavenly hosts sing Alleluia!\n"
    "Christ the Savior is born,\n"
    "Christ the Savior is born!\n";

// All three texts are plain ASCII, apostrophes included, so each byte is one character.
inline constexpr char kAbideWithMe[] =
    "Abide with me; fast falls the eventide;\n"
    "The darkness deepens; Lord, with me abide.\n"
    "When other helpers fail and comforts flee,\n"
    "Help of the helpless, O abide with me.\n"
    "\n"
    "Swift to its close ebbs out life's little day;\n"
    "Earth's joys grow dim; its glories pass away;\n"
    "Change and decay in all around I see;\n"
    "O Thou who changest not, abide with me.\n";

// Every name ends in .txt, matching the *.txt files that the file list shows from files2convert.
inline constexpr SampleLyric kSampleLyrics[] = {
    {"Amazing Grace.txt", kAmazingGrace},
    {"Silent Night.txt", kSilentNight},
    {"Abide With Me.txt", kAbideWithMe},
};

// Verses repeated until the medley is over the default limit.
inline constexpr char kLongMedleyName[] = "Long Medley.txt";
// Set 1000 above the default limit of 8000, so a medley of at least this length exceeds that limit
// with room to spare.
inline constexpr int kLongMedleyMinLength = 9000;

#endif  // APP_SAMPLE_LYRICS_H_
