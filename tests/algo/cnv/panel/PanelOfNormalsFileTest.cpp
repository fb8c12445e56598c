// PanelOfNormalsFileTest.cpp: the panel-of-normals HDF5 file: its layout as
// h5dump and h5py see it, files that h5py writes, save-load-save stability
// under h5diff, and every message of the loader, including shapes that disagree
// with the name lists.
#include "algo/cnv/panel/PanelOfNormalsFile.h"

#include <gtest/gtest.h>

#include "algo/cnv/CnvTestTargets.h"
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>

#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "algo/cnv/panel/PanelOfNormals.h"
#include "testutil/FileText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

using namespace cnv;

// A complete small panel: 2 panel targets by 3 normals with log normals
// (t, s) = 10t + s, 3 control targets by 2 samples, 4 raw targets.
std::unique_ptr<PanelOfNormals> smallPanel() {
  // Each inner vector is one target's row across the three normals. Both matrices here have
  // unequal sides, so a swapped orientation shows up in the shapes as well as in the values.
  auto logNormals = std::make_unique<TargetWeightMatrix>(2, 3, std::vector<std::vector<double>>{{0, 1, 2}, {10, 11, 12}});
  logNormals->setSampleNames({"N1", "N2", "N3"});
  logNormals->setTargets({target("chr1", 99, 200, "T1"), target("chr2", 0, 50, "T2")});
  // One eigen sample is kept, so the reduced matrices have a single row of two targets in the
  // file, while two singular values are stored.
  std::unique_ptr<PanelOfNormals> p = createPanelOfNormals(*logNormals, 1);
  // A pseudo-inverse of chosen values shows the natural orientation.
  p->logNormalsPinv = std::make_unique<RowMajorMatrix>(3, 2, std::vector<double>{1, 2, 3, 4, 5, 6});
  // One variance per panel target, in the order T1, T2. The numbers are exact in binary, so they
  // can be compared as printed text.
  p->targetVariances = {0.5, 0.25};
  auto control = std::make_unique<TargetWeightMatrix>(
      3, 2, std::vector<std::vector<double>>{{1234567, 2}, {3, 4.5}, {5, 6}});
  // The control matrix has its own sample and target names. They differ from those of the log
  // normals, so a dataset filled from the wrong matrix is noticed.
  control->setSampleNames({"A", "B"});
  control->setTargets({target("chr1", 99, 200, "C1"), target("chr1", 300, 400, "C2"),
                       target("chr2", 0, 50, "C3")});
  p->fntControlMatrix = std::move(control);
  p->targetFactors = {1.5, 2, 2.5};
  // Starts are zero-based in memory and one-based in the file: R1 at 99 to 200 is stored as "100"
  // and "200", R4 at 7 to 9 as "8" and "9".
  p->rawTargets = {target("chr1", 99, 200, "R1"), target("chr1", 300, 400, "R2"),
                   target("chr2", 0, 50, "R3"), target("chr3", 7, 9, "R4")};
  // Moved last, because createPanelOfNormals and the setters above still use the matrix through
  // this pointer, which is null afterwards.
  p->logNormals = std::move(logNormals);
  return p;
}

std::string python(const TempDir& dir, const std::string& script) {
  // The script lies in the same directory as the panels, so it can find them by replacing its own
  // name in sys.argv[0]. The imports go in front, which is why the scripts below use h5py, np and
  // sys without importing them.
  const std::string path = dir.write("script.py", "import h5py, numpy as np, sys\n" + script);
  return commandOutput(std::string(KESTROVA_PYTHON) + " " + path);
}

// E has to be given by the caller, as it cannot be deduced. Only that type and those derived from
// it are caught; another exception leaves the function and fails the test, so each use checks the
// kind of error as well as its text.
template <class E>
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  // Differs from every expected message, so a call that succeeds by mistake fails the comparison.
  return "(no exception)";
}

TEST(PanelOfNormalsFileTest, H5dumpShowsEveryGroupAndDatasetWithItsTypeAndShape) {
  TempDir dir;
  const std::string path = dir.file("pon.h5");
  savePanelOfNormals(*smallPanel(), path);
  // dataset path -> "F64" or "VLSTR", and its shape as h5dump prints it.
  std::map<std::string, std::pair<std::string, std::string>> seen;
  // The state of a small line parser. h5dump -H prints a group, then its datasets, and for each
  // dataset the type before the dataspace, so the names and type last seen belong to the next
  // dataspace line.
  std::string group, dataset, type;
  int groups = 0;
  const std::regex groupLine(R"re(^ *GROUP "([^"]+)" \{)re");
  const std::regex datasetLine(R"re(^ *DATASET "([^"]+)" \{)re");
  // The first capture is the current size and the second the maximum size.
  const std::regex spaceLine(R"(^ *DATASPACE +SIMPLE \{ \( ([0-9, ]+) \) / \( ([0-9, ]+) \) \})");
  std::string stringType;
  for (const std::string& line : splitLines(commandOutput("h5dump -H " + path))) {
    std::smatch m;
    if (std::regex_search(line, m, groupLine)) {
      group = m[1];
      // The root group is printed as "/" and is left out of the count.
      if (group != "/") ++groups;
    } else if (std::regex_search(line, m, datasetLine)) {
      // The groups are one level deep, so the group seen last is the whole parent path: "version"
      // and "values" give "/version/values".
      dataset = "/" + group + "/" + std::string(m[1]);
      // Cleared so that a dataset whose type line is not recognised cannot pass with the type of
      // the one before it.
      type.clear();
    } else if (line.find("DATATYPE  H5T_IEEE_F64LE") != std::string::npos) {
      type = "F64";
    } else if (line.find("DATATYPE  H5T_STRING") != std::string::npos) {
      type = "STR";
    } else if (type.rfind("STR", 0) == 0 && line.find("H5T_") != std::string::npos) {
      // h5dump spreads a string type over several lines. Each one naming an H5T_ constant is
      // appended without its indent, so length, padding, character set and C type all take part in
      // the comparison.
      type += line.substr(line.find_first_not_of(' '));
    } else if (std::regex_search(line, m, spaceLine)) {
      EXPECT_EQ(m[1], m[2]) << dataset << ": the current size is the maximum size";
      // The dataspace line comes last for a dataset, so its record is complete here.
      seen[dataset] = {type, m[1]};
    }
  }
  // The leading STR is the marker set by the parser; the rest is the four property lines joined
  // together.
  const std::string kStr =
      "STRSTRSIZE H5T_VARIABLE;STRPAD H5T_STR_NULLTERM;CSET H5T_CSET_ASCII;CTYPE H5T_C_S1;";
  // Interval lists are flat, with three strings per target: 3 control targets give 9, 4 raw
  // targets 12 and 2 panel targets 6. The control matrix and the log normals are stored with
  // samples as rows, the reverse of memory, so the 3 by 2 control matrix appears as "2, 3".
  const std::map<std::string, std::pair<std::string, std::string>> want = {
      {"/version/values", {"F64", "1"}},
      {"/num_target_cols/values", {"F64", "1"}},
      {"/targets/block0_values", {kStr, "9"}},
      {"/target_factors/index", {kStr, "3"}},
      {"/target_factors/values", {"F64", "3"}},
      {"/raw_targets/block0_values", {kStr, "12"}},
      {"/raw_targets/index", {kStr, "4"}},
      {"/log_normals_targets/block0_values", {kStr, "6"}},
      {"/reduced_pon/axis1", {kStr, "2"}},
      {"/target_variances/block0_values", {"F64", "2"}},
      {"/fnt_control_matrix/block0_values", {"F64", "2, 3"}},  // samples x targets
      {"/fnt_control_matrix/axis0", {kStr, "2"}},
      {"/log_normals/block0_values", {"F64", "3, 2"}},
      {"/log_normals/block0_items", {kStr, "3"}},
      {"/log_normals_pinv/block0_values", {"F64", "3, 2"}},
      {"/log_normals_singular_values/block0_values", {"F64", "2"}},
      {"/reduced_pon/block0_values", {"F64", "1, 2"}},
      {"/reduced_pon_pinv/block0_values", {"F64", "1, 2"}},
  };
  // The maps must be equal, so an extra dataset fails the test just as a missing one does.
  EXPECT_EQ(seen, want);
  EXPECT_EQ(groups, 13);
}

TEST(PanelOfNormalsFileTest, H5pyReadsTheSameNumbersAndStrings) {
  TempDir dir;
  const std::string path = dir.file("pon.h5");
  savePanelOfNormals(*smallPanel(), path);
  // visititems also visits the groups, which the script skips. ravel lists values row by row, so
  // the order of the text shows the orientation on disk. Strings arrive as bytes and are decoded,
  // and numbers are printed with repr.
  const std::string out = python(dir, R"(
f = h5py.File(sys.argv[0].replace('script.py', 'pon.h5'), 'r')
def show(name, obj):
    if isinstance(obj, h5py.Dataset):
        v = obj[()]
        text = [x.decode() if isinstance(x, bytes) else repr(float(x)) for x in v.ravel()]
        print(name, obj.dtype.kind, obj.shape, ' '.join(text))
f.visititems(show)
)");
  // The first row of the control matrix holds sample A over all targets: 1234567, 3, 5. The
  // seven-digit value would show rounding to six digits. The pseudo-inverse is stored as it lies
  // in memory, so 1 to 6 stay in order.
  const std::vector<std::string> want = {
      "fnt_control_matrix/axis0 O (2,) A B",
      "fnt_control_matrix/block0_values f (2, 3) 1234567.0 3.0 5.0 2.0 4.5 6.0",
      "log_normals/block0_items O (3,) N1 N2 N3",
      "log_normals/block0_values f (3, 2) 0.0 10.0 1.0 11.0 2.0 12.0",
      "log_normals_pinv/block0_values f (3, 2) 1.0 2.0 3.0 4.0 5.0 6.0",
      "num_target_cols/values f (1,) 3.0",
      "raw_targets/block0_values O (12,) chr1 100 200 chr1 301 400 chr2 1 50 chr3 8 9",
      "raw_targets/index O (4,) R1 R2 R3 R4",
      "reduced_pon/axis1 O (2,) T1 T2",
      "target_factors/index O (3,) C1 C2 C3",
      "target_factors/values f (3,) 1.5 2.0 2.5",
      "target_variances/block0_values f (2,) 0.5 0.25",
      "targets/block0_values O (9,) chr1 100 200 chr1 301 400 chr2 1 50",
      "version/values f (1,) 6.0",
  };
  std::vector<std::string> lines = splitLines(out);
  for (const std::string& w : want)
    EXPECT_NE(std::find(lines.begin(), lines.end(), w), lines.end()) << w << "\nin\n" << out;
  // The list above leaves out the reduced matrices, the singular values and the panel target list;
  // the count makes sure that they are there too.
  EXPECT_EQ(lines.size(), 18u) << out;
}

TEST(PanelOfNormalsFileTest, SaveLoadSaveGivesIdenticalDatasets) {
  TempDir dir;
  std::unique_ptr<PanelOfNormals> original = smallPanel();
  savePanelOfNormals(*original, dir.file("first.h5"));
  std::unique_ptr<PanelOfNormals> loaded = loadPanelOfNormals(dir.file("first.h5"));
  // Counts the panel targets, of which there are 2, and not the 3 control or 4 raw targets.
  EXPECT_EQ(loaded->numTargets, 2);
  EXPECT_EQ(loaded->numSamples, 3);
  EXPECT_EQ(loaded->numEigenSamples, 1);
  EXPECT_EQ(loaded->numSingularValues, 2);
  // Target 1, normal 2: 10 * 1 + 2. A load that forgot to turn the stored matrix back would fail
  // here.
  EXPECT_EQ(loaded->logNormals->get(1, 2), 12);
  EXPECT_EQ(loaded->logNormals->sampleNames(), (std::vector<std::string>{"N1", "N2", "N3"}));
  // The stored start of 100 is back to 99, while the end is the same number in both conventions.
  EXPECT_EQ(loaded->logNormals->targets()[0].start, 99u);
  EXPECT_EQ(loaded->logNormals->targets()[0].end, 200u);
  EXPECT_STREQ(loaded->logNormals->targets()[1].contig, "chr2");
  EXPECT_EQ(loaded->fntControlMatrix->get(0, 0), 1234567);
  EXPECT_EQ(loaded->fntControlMatrix->targets()[2].name, "C3");
  EXPECT_EQ(loaded->rawTargets[3].start, 7u);
  EXPECT_EQ(loaded->logNormalsPinv->get(2, 1), 6);
  // Computed values are compared exactly, which works because they are stored as 64-bit floats
  // with no conversion.
  EXPECT_EQ(loaded->reducedPon->toRowMajorArray(), original->reducedPon->toRowMajorArray());
  EXPECT_EQ(loaded->reducedPonPinv->toRowMajorArray(), original->reducedPonPinv->toRowMajorArray());
  EXPECT_EQ(loaded->singularValues, original->singularValues);
  savePanelOfNormals(*loaded, dir.file("second.h5"));
  // h5diff exits with 0 only when it finds no difference, so this covers the datasets that are not
  // checked one by one above.
  EXPECT_EQ(runCommand("h5diff " + dir.file("first.h5") + " " + dir.file("second.h5")).status, 0);

  // Saving over an existing file replaces it whole.
  auto bare = std::make_unique<PanelOfNormals>();
  bare->numTargets = 1;
  // One variance to agree with numTargets. The other parts of the panel stay unset, and the save
  // writes no group for them.
  bare->targetVariances = {1};
  savePanelOfNormals(*bare, dir.file("second.h5"));
  // Were the old file only updated, groups of the full panel would still be listed. The version is
  // written even for a panel that holds almost nothing.
  EXPECT_EQ(python(dir, "print(sorted(h5py.File(sys.argv[0].replace('script.py', 'second.h5'), 'r').keys()))"),
            "['target_variances', 'version']\n");
}

TEST(PanelOfNormalsFileTest, AFileThatH5pyWritesLoadsAndAnyVersionIsSavedAsSix) {
  TempDir dir;
  // The file mixes ASCII and UTF-8 strings and omits the singular values and num_target_cols, so
  // it loads only if the reader accepts both character sets and does without these two datasets.
  python(dir, R"(
f = h5py.File(sys.argv[0].replace('script.py', 'py.h5'), 'w')
ascii, utf8 = h5py.string_dtype('ascii'), h5py.string_dtype()
def strings(path, values, dt):
    f.create_dataset(path, data=np.array(values, dtype=object), dtype=dt)
f['/version/values'] = np.array([5.0])
strings('/targets/block0_values', ['chrA', '1', '10', 'chrA', '21', '30'], utf8)
strings('/target_factors/index', ['a', 'b'], ascii)
f['/target_factors/values'] = np.array([1.0, 2.0])
strings('/raw_targets/block0_values', ['chrA', '1', '10', 'chrA', '21', '30', 'chrB', '5'], ascii)
strings('/raw_targets/index', ['a', 'b'], ascii)
strings('/log_normals_targets/block0_values', ['chrA', '1', '10', 'chrA', '21', '30'], ascii)
strings('/reduced_pon/axis1', ['a', 'b'], utf8)
f['/target_variances/block0_values'] = np.array([0.1, 0.2])
f['/fnt_control_matrix/block0_values'] = np.array([[1.0, 2.0]])
strings('/fnt_control_matrix/axis0', ['S1'], ascii)
f['/log_normals/block0_values'] = np.array([[0.5, -0.5], [0.25, 0.75], [1.0, 2.0]])
strings('/log_normals/block0_items', ['P1', 'P2', 'P3'], ascii)
f['/log_normals_pinv/block0_values'] = np.arange(6.0).reshape(3, 2)
f['/reduced_pon/block0_values'] = np.array([[7.0, 8.0]])
f['/reduced_pon_pinv/block0_values'] = np.array([[0.25, 0.125]])
f.close()
)");
  std::unique_ptr<PanelOfNormals> p = loadPanelOfNormals(dir.file("py.h5"));
  // The load keeps the version it finds; only the save replaces it by 6.
  EXPECT_EQ(p->version, 5.0);
  EXPECT_EQ(p->numSingularValues, -1);  // the optional dataset is absent
  EXPECT_EQ(p->numTargets, 2);
  EXPECT_EQ(p->numSamples, 3);
  // Row 1 is the second target over all three normals, which is the second column of the stored
  // array.
  EXPECT_EQ(p->logNormals->getRow(1), (std::vector<double>{-0.5, 0.75, 2.0}));
  EXPECT_EQ(p->fntControlMatrix->getColumn(0), (std::vector<double>{1, 2}));
  // The stored start "21" becomes 20.
  EXPECT_EQ(p->fntControlMatrix->targets()[1].start, 20u);
  // Eight strings make two whole triples, and 'chrB', '5' are left over. The two names in
  // /raw_targets/index match the whole triples.
  ASSERT_EQ(p->rawTargets.size(), 2u);  // a trailing partial triple is ignored
  EXPECT_EQ(p->logNormalsPinv->get(2, 1), 5);
  EXPECT_EQ(p->reducedPon->rows(), 2);
  // The reduced panel is turned round on loading: the stored 1 by 2 array becomes 2 by 1, so 8 is
  // found in row 1. Its pseudo-inverse keeps the stored shape, so 0.125 stays at (0, 1).
  EXPECT_EQ(p->reducedPon->get(1, 0), 8);
  EXPECT_EQ(p->reducedPonPinv->get(0, 1), 0.125);
  savePanelOfNormals(*p, dir.file("again.h5"));
  EXPECT_EQ(python(dir, "print(h5py.File(sys.argv[0].replace('script.py', 'again.h5'), 'r')['/version/values'][0])"),
            "6.0\n");
}

TEST(PanelOfNormalsFileTest, EveryMissingOrMisshapenDatasetHasItsOwnMessage) {
  TempDir dir;
  savePanelOfNormals(*smallPanel(), dir.file("pon.h5"));
  struct Case {
    const char* name;
    // Runs on a private copy of the panel, so the cases cannot affect one another.
    const char* change;  // Python on the open file f
    // A text that starts with a slash is the path of the dataset to be blamed; any other text is
    // the whole message, with its line end.
    const char* message;
  };
  // The cases up to no_reduced_pinv remove a dataset, or empty it in the case of the version,
  // which counts as missing. In the later ones the data is present but disagrees with the rest:
  // one name for two targets, five factors for three targets, or numbers where names belong.
  const Case cases[] = {
      {"no_version", "del f['/version/values']", "Failed to load version from Panel of Normals input file.\n"},
      {"empty_version", "del f['/version/values']; f['/version/values'] = np.zeros(0)",
       "Failed to load version from Panel of Normals input file.\n"},
      {"no_target_names", "del f['/target_factors/index']", "Failed to load target names from Panel of Normals input file.\n"},
      {"no_raw_names", "del f['/raw_targets/index']", "Failed to load raw target names from Panel of Normals input file.\n"},
      {"no_panel_names", "del f['/reduced_pon/axis1']", "Failed to load panel target names from Panel of Normals input file.\n"},
      {"no_target_list", "del f['/targets/block0_values']", "Failed to load target list from Panel of Normals input file.\n"},
      {"no_raw_list", "del f['/raw_targets/block0_values']", "Failed to load raw target list from Panel of Normals input file.\n"},
      {"no_panel_list", "del f['/log_normals_targets']", "Failed to load panel target list from Panel of Normals input file.\n"},
      {"no_samples", "del f['/fnt_control_matrix/axis0']", "Failed to load sample names from Panel of Normals input file.\n"},
      {"no_panel_samples", "del f['/log_normals/block0_items']", "Failed to load panel sample names from Panel of Normals input file.\n"},
      {"no_factors", "del f['/target_factors/values']",
       "Failed to load target factors (raw target count medians values) from Panel of Normals input file.\n"},
      {"no_variances", "del f['/target_variances/block0_values']", "Failed to load target variances from Panel of Normals input file.\n"},
      {"no_control", "del f['/fnt_control_matrix/block0_values']", "Failed to load target normalized count from Panel of Normals input file.\n"},
      {"no_log_normals", "del f['/log_normals/block0_values']", "Failed to load target normalized count from Panel of Normals input file.\n"},
      {"no_pinv", "del f['/log_normals_pinv/block0_values']", "Failed to load target count inverse matrix from Panel of Normals input file.\n"},
      {"no_reduced", "del f['/reduced_pon/block0_values']", "Failed to load reduced target count matrix from Panel of Normals input file.\n"},
      {"no_reduced_pinv", "del f['/reduced_pon_pinv/block0_values']",
       "Failed to load inverse of reduced target count matrix from Panel of Normals input file.\n"},
      // Counts and shapes that disagree with the name and target lists.
      {"short_names", "del f['/reduced_pon/axis1']; f['/reduced_pon/axis1'] = np.array([b'T1'], dtype=object)",
       "/reduced_pon/axis1"},
      {"short_raw_names", "del f['/raw_targets/index']; f['/raw_targets/index'] = np.array([b'R1'], dtype=object)",
       "/raw_targets/index"},
      {"log_normals_shape", "del f['/log_normals/block0_values']; f['/log_normals/block0_values'] = np.zeros((3, 1))",
       "/log_normals/block0_values"},
      {"control_shape", "del f['/fnt_control_matrix/block0_values']; f['/fnt_control_matrix/block0_values'] = np.zeros((3, 3))",
       "/fnt_control_matrix/block0_values"},
      {"pinv_shape", "del f['/log_normals_pinv/block0_values']; f['/log_normals_pinv/block0_values'] = np.zeros((2, 3))",
       "/log_normals_pinv/block0_values"},
      {"reduced_pinv_rank", "del f['/reduced_pon_pinv/block0_values']; f['/reduced_pon_pinv/block0_values'] = np.zeros((2, 2))",
       "/reduced_pon_pinv/block0_values"},
      {"reduced_rank_one", "del f['/reduced_pon/block0_values']; f['/reduced_pon/block0_values'] = np.zeros(2)",
       "/reduced_pon/block0_values"},
      {"variances", "del f['/target_variances/block0_values']; f['/target_variances/block0_values'] = np.zeros(1)",
       "/target_variances/block0_values"},
      {"factors", "del f['/target_factors/values']; f['/target_factors/values'] = np.zeros(5)",
       "/target_factors/values"},
      {"numbers_as_names", "del f['/log_normals/block0_items']; f['/log_normals/block0_items'] = np.zeros(3)",
       "/log_normals/block0_items"},
  };
  // One script makes all the files, so Python starts once and not for every case. The prefix base
  // ends in the directory separator, because only the script's name is cut off.
  std::string script = "import shutil\nbase = sys.argv[0].replace('script.py', '')\n";
  for (const Case& c : cases)
    script += std::string("shutil.copy(base + 'pon.h5', base + '") + c.name + ".h5')\n" +
              "f = h5py.File(base + '" + c.name + ".h5', 'r+')\n" + c.change + "\nf.close()\n";
  python(dir, script);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes whatever the load prints to stderr out of the test's output. The text is dropped; only
    // the exception counts.
    testing::internal::CaptureStderr();
    const std::string message =
        messageOf<std::runtime_error>([&] { loadPanelOfNormals(dir.file(std::string(c.name) + ".h5")); });
    testing::internal::GetCapturedStderr();
    // The blank after the path makes the match end where the dataset's name ends, so a longer name
    // cannot pass for it.
    if (c.message[0] == '/')
      EXPECT_NE(message.find(std::string("dataset ") + c.message + " "), std::string::npos) << message;
    else
      EXPECT_EQ(message, c.message);
  }

  // The singular values are optional.
  python(dir, "f = h5py.File(sys.argv[0].replace('script.py', 'pon.h5'), 'r+')\n"
              "del f['/log_normals_singular_values']\nf.close()\n");
  // The panel is edited in place, which has to come after the copies above were made from it.
  EXPECT_EQ(loadPanelOfNormals(dir.file("pon.h5"))->numSingularValues, -1);
}

TEST(PanelOfNormalsFileTest, FilesThatCannotBeOpened) {
  TempDir dir;
  // The directory does not exist, so the file cannot be created.
  EXPECT_EQ(messageOf<std::invalid_argument>(
                [&] { savePanelOfNormals(*smallPanel(), dir.file("no/such/dir/pon.h5")); }),
            "Failed to open Panel of Normals input file.");
  const std::string missing = dir.file("missing.h5");
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { loadPanelOfNormals(missing); }),
            "Failed to open Panel of Normals input file " + missing + ": No such file or directory.");
  // The file exists and can be read, but its content is not HDF5, which gets a reason of its own
  // and not a system error.
  const std::string text = dir.write("text.h5", "not an HDF5 file\n");
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { loadPanelOfNormals(text); }),
            "Failed to open Panel of Normals input file " + text + ": not an HDF5 file (no HDF5 signature).");
}

// How a load ended in a child process: its message, or a crash or hang.
struct LoadOutcome {
  std::string message;  // empty when the panel loaded
  // Set when the child died by a signal or left with a status other than 0, and also when no pipe
  // could be made.
  bool crashed = false;
  // A child that was killed for taking too long counts as hung and not as crashed.
  bool hung = false;
};

// Loads `path` in a child process, so that a crash or a hang inside the
// HDF5 library ends the child and not the test; killed after `seconds`.
LoadOutcome loadInChild(const std::string& path, int seconds) {
  // out[0] is the end to read from and out[1] the end to write to. The pipe has to exist before
  // the fork, so that both processes hold it.
  int out[2];
  if (pipe(out) != 0) return {"pipe failed", true};
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    std::string message;
    // An ordinary error becomes the message. Something thrown that is not a std::exception ends
    // the child abnormally and so counts as a crash.
    try {
      loadPanelOfNormals(path);
    } catch (const std::exception& e) {
      message = e.what();
    }
    // An empty message writes 0 bytes, which is no failure, so a successful load still leaves with
    // 0.
    if (write(out[1], message.data(), message.size()) < 0) _exit(2);
    // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent, so
    // the child neither repeats test output nor runs the library's cleanup.
    _exit(0);
  }
  // The read loop below ends only when no process holds the write end, so the parent must give up
  // its own copy.
  close(out[1]);
  LoadOutcome outcome;
  int status = 0;
  // Polls every 10 ms: 20 seconds are 2000 sleeps. The sleeps are counted and not the clock, so
  // the real limit is slightly longer.
  for (int waited = 0;; waited += 10) {
    if (waitpid(child, &status, WNOHANG) == child) break;
    if (waited >= seconds * 1000) {
      kill(child, SIGKILL);
      // Waits for the killed child, which leaves no zombie and makes sure that its end of the pipe
      // is closed before the read.
      waitpid(child, &status, 0);
      outcome.hung = true;
      break;
    }
    usleep(10000);
  }
  outcome.crashed = !outcome.hung && !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  char buffer[4096];
  // The pipe is read only after the child has ended, so a message has to fit into the pipe's
  // buffer. read returns 0 once the buffered bytes are used up.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) outcome.message.append(buffer, n);
  close(out[0]);
  return outcome;
}

// A panel of 200 targets by 6 normals: its log normals and their inverse are
// stored in checksummed chunks, the smaller datasets in object headers.
std::unique_ptr<PanelOfNormals> chunkedPanel() {
  std::vector<std::vector<double>> rows(200, std::vector<double>(6));
  std::vector<NamedInterval> targets;
  for (int t = 0; t < 200; ++t) {
    // The sine gives irregular values with full mantissas, so a lost digit or a swapped index is
    // visible. 200 by 6 doubles take 9600 bytes, against 1600 for the variances.
    for (int s = 0; s < 6; ++s) rows[t][s] = std::sin(t * 7.0 + s * 3.0) + s * 0.01;
    // The first hundred targets lie on chr1 and the rest on chr2. Starts are 1000 apart and
    // lengths 200, so the intervals are ordered and do not overlap.
    targets.push_back(target(t < 100 ? "chr1" : "chr2", 1000 * t, 1000 * t + 200, ("T" + std::to_string(t)).c_str()));
  }
  auto logNormals = std::make_unique<TargetWeightMatrix>(200, 6, std::move(rows));
  logNormals->setSampleNames({"N1", "N2", "N3", "N4", "N5", "N6"});
  logNormals->setTargets(targets);
  std::unique_ptr<PanelOfNormals> p = createPanelOfNormals(*logNormals, 2);
  p->targetVariances.assign(200, 0.5);
  // A copy, taken before the matrix is moved into the panel below, so the control matrix has the
  // same names, targets and values as the log normals.
  auto control = std::make_unique<TargetWeightMatrix>(*logNormals);
  p->targetFactors.assign(200, 2.0);
  p->fntControlMatrix = std::move(control);
  p->rawTargets = targets;
  p->logNormals = std::move(logNormals);
  return p;
}

// Numbers in checksummed chunks and inside object headers read back the same
// through h5py, h5dump and h5diff as through our reader.
TEST(PanelOfNormalsFileTest, ChecksummedDatasetsReadTheSameEverywhere) {
  TempDir dir;
  const std::string path = dir.file("pon.h5");
  savePanelOfNormals(*chunkedPanel(), path);
  std::unique_ptr<PanelOfNormals> p = loadPanelOfNormals(path);
  // Each line gives two flags, chunked and checksummed, and then the values. repr prints a double
  // with enough digits to read back the same number, which allows exact comparisons.
  const std::string out = python(dir, R"(
f = h5py.File(sys.argv[0].replace('script.py', 'pon.h5'), 'r')
for name in ['log_normals/block0_values', 'log_normals_pinv/block0_values', 'target_variances/block0_values']:
    d = f[name]
    print(d.chunks is not None, d.fletcher32, ' '.join(repr(float(x)) for x in d[()].ravel()))
)");
  const std::vector<std::string> lines = splitLines(out);
  ASSERT_EQ(lines.size(), 3u) << out;
  // The chunked datasets carry the checksum; the small one sits in its header.
  EXPECT_EQ(lines[0].rfind("True True ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("True True ", 0), 0u);
  EXPECT_EQ(lines[2].rfind("False False ", 0), 0u);
  auto numbersOf = [](const std::string& line) {
    std::vector<double> v;
    // Skips the two flags by looking for the second blank: "True True 0.5" leaves "0.5".
    std::istringstream in(line.substr(line.find(' ', line.find(' ') + 1) + 1));
    for (std::string x; in >> x;) v.push_back(std::strtod(x.c_str(), nullptr));
    return v;
  };
  const std::vector<double> logNormals = numbersOf(lines[0]);
  ASSERT_EQ(logNormals.size(), 1200u);
  // The file has one row of 200 targets per normal, so normal 1, target 5 is at 1 * 200 + 5 = 205
  // in the flat list but at get(5, 1) in memory.
  for (int s = 0; s < 6; ++s)
    for (int t = 0; t < 200; ++t) ASSERT_EQ(logNormals[s * 200 + t], p->logNormals->get(t, s)) << t << " " << s;
  // Stored in its natural orientation, so the flat lists agree without swapping the indices.
  EXPECT_EQ(numbersOf(lines[1]), p->logNormalsPinv->toRowMajorArray());
  EXPECT_EQ(numbersOf(lines[2]), p->targetVariances);
  // h5dump has to read every chunk of the dataset, and its exit status tells whether the library
  // accepted them.
  EXPECT_EQ(runCommand("h5dump -d /log_normals_pinv/block0_values " + path + " > /dev/null").status, 0);
  savePanelOfNormals(*p, dir.file("again.h5"));
  EXPECT_EQ(runCommand("h5diff " + path + " " + dir.file("again.h5")).status, 0);
}

// Damage at chosen places of a panel we wrote: each is an error naming the
// file (and the dataset where one is to blame), never a crash or a hang.
TEST(PanelOfNormalsFileTest, DamagedPanelsAreErrorsNamingTheFile) {
  TempDir dir;
  savePanelOfNormals(*chunkedPanel(), dir.file("pon.h5"));
  // The undamaged panel has to load first; otherwise the errors below might not come from the
  // damage.
  ASSERT_EQ(loadPanelOfNormals(dir.file("pon.h5"))->numTargets, 200);
  // Each mutant is the panel with the bytes at one place replaced; the places
  // are found with h5py and by walking the global heap (HDF5 file format
  // III.E): an object is a 16-byte header (index, references, size) and its
  // data padded to 8 bytes.
  python(dir, R"(
import struct
base = sys.argv[0].replace('script.py', '')
data = bytes(open(base + 'pon.h5', 'rb').read())
f = h5py.File(base + 'pon.h5', 'r')
def mutant(name, at, new):
    b = bytearray(data)
    b[at:at + len(new)] = new
    open(base + name + '.h5', 'wb').write(bytes(b))
def flip(name, at):
    mutant(name, at, bytes([data[at] ^ 0x5a]))
def heap_object(record):
    length, collection, index = struct.unpack_from('<IQI', data, record)
    p = collection + 16
    while True:
        i, _, _, size = struct.unpack_from('<HHIQ', data, p)
        if i == index:
            return p
        p += 16 + (size + 7) // 8 * 8
flip('signature', 1)
open(base + 'truncated.h5', 'wb').write(data[:len(data) * 6 // 10])
flip('superblock', 44)
flip('chunk_data', f['/log_normals/block0_values'].id.get_chunk_info(0).byte_offset + 100)
flip('compact_data', data.find(struct.pack('<dd', 0.5, 0.5)) + 3)
names = f['/raw_targets/index'].id.get_offset()
collection = struct.unpack_from('<Q', data, names + 4)[0]
flip('heap_signature', collection)
mutant('heap_size', collection + 8, struct.pack('<Q', 1 << 40))
mutant('string_index', names + 12, struct.pack('<I', 60000))
mutant('string_length', names, struct.pack('<I', 9))
mutant('string_address', names + 4, struct.pack('<Q', len(data) - 8))
flip('heap_object_size', heap_object(names) + 8)
list_record = f['/raw_targets/block0_values'].id.get_offset() + 16
mutant('target_start', heap_object(list_record) + 16, b'x')
f.close()
import shutil
shutil.copy(base + 'pon.h5', base + 'not_finite.h5')
g = h5py.File(base + 'not_finite.h5', 'r+')
g['/log_normals_pinv/block0_values'][2, 7] = float('inf')
g.close()
for name, dataset, value in [('tab_name', '/raw_targets/index', 'T0\tx'), ('empty_name', '/raw_targets/index', ''),
                             ('newline_contig', '/raw_targets/block0_values', 'chr1\n')]:
    shutil.copy(base + 'pon.h5', base + name + '.h5')
    g = h5py.File(base + name + '.h5', 'r+')
    g[dataset][0] = value
    g.close()
)");
  struct Case {
    const char* name;
    // A fragment is enough where the full message also holds offsets that depend on the file's
    // layout.
    const char* error;  // a part of the message besides the file name
  };
  // A flipped byte in a chunk breaks its checksum, so the library's read fails. The infinity is
  // written through h5py, which stores a matching checksum, so only a look at the values finds it.
  // In string_length the record claims 9 bytes for "T0", which has 2. Strings and targets are
  // numbered from 1 in the messages. In target_start the "1" of the first target is overwritten by
  // "x".
  const Case cases[] = {
      {"signature", "not an HDF5 file (no HDF5 signature)"},
      {"truncated", "truncated or damaged"},
      {"superblock", "the HDF5 library cannot read it"},
      {"chunk_data", "dataset /log_normals/block0_values cannot be read: the file is damaged"},
      {"compact_data", "dataset /target_variances/block0_values cannot be opened: the file is damaged"},
      {"heap_signature", "dataset /raw_targets/index is damaged: string 1: the global heap collection at"},
      {"heap_size", "its size overruns the file"},
      {"string_index", "string 1 points to no object of its global heap collection"},
      {"string_length", "string 1 is 9 bytes long but its heap object holds 2"},
      {"string_address", "lies beyond the end of the file"},
      {"heap_object_size", "dataset /raw_targets/index is damaged"},
      {"target_start", "dataset /raw_targets/block0_values gives target 1 the range \"x\" to \"200\""},
      {"not_finite", "dataset /log_normals_pinv/block0_values holds inf, not a finite number"},
      // Names reach the text outputs, whose lines a tab or line end would break.
      {"tab_name", "dataset /raw_targets/index holds a control byte in string 1 \"T0\\x09x\""},
      {"empty_name", "dataset /raw_targets/index gives target 1 an empty name"},
      {"newline_contig", "dataset /raw_targets/block0_values holds a control byte in string 1 \"chr1\\x0a\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".h5");
    // Twenty seconds is far more than a load of this small panel needs, so reaching the limit
    // means a loop and not a slow machine.
    const LoadOutcome got = loadInChild(path, 20);
    // Checked before the crash flag, which stays false for a child that was killed. Either failure
    // ends the test, since the message would then say nothing about the damage.
    ASSERT_FALSE(got.hung);
    ASSERT_FALSE(got.crashed) << got.message;
    // Each mutant has its own path, so the message must name the very file that was loaded.
    EXPECT_NE(got.message.find(path), std::string::npos) << got.message;
    EXPECT_NE(got.message.find(c.error), std::string::npos) << got.message;
  }
}

TEST(PanelOfNormalsFileTest, AWriteThatFailsInTheLibraryNamesTheSystemsReason) {
  // A file size limit stands in for a full disk: past it, writes fail with
  // EFBIG (and SIGXFSZ, ignored) inside the library. The save runs in a child
  // that leaves with _exit: HDF5 1.10 keeps the file it failed to close and
  // crashes on it when it cleans up at exit.
  TempDir dir;
  const std::string path = dir.file("big.h5");
  // The limit and the ignored signal stay in the child process. The 100000 variances take 800000
  // bytes, well past the 64 KiB limit, so the write must fail. The child leaves with 0 whatever
  // happened; the text on stderr decides, and a save that succeeded would print "(no exception)".
  // The expected text is used as a regular expression, in which the dots of the path match any
  // character.
  EXPECT_EXIT(
      {
        auto panel = std::make_unique<PanelOfNormals>();
        panel->numTargets = 100000;
        panel->targetVariances.assign(100000, 1.0);
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small;
        getrlimit(RLIMIT_FSIZE, &small);
        small.rlim_cur = 64 * 1024;
        setrlimit(RLIMIT_FSIZE, &small);
        std::fputs(messageOf<std::runtime_error>([&] { savePanelOfNormals(*panel, path); }).c_str(),
                   stderr);
        std::fflush(stderr);
        _exit(0);
      },
      ::testing::ExitedWithCode(0),
      "Error: CNV: Failed to write to file " + path + ": File too large\n");
}

}  // namespace
