// AlgoHelpRunTest.cpp: `kestrova -h --algo NAME` says what a run needs: the
// options a run cannot do without marked required, outputs that are only a
// prefix with the files made from them, and the special inputs with their form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RunTool.h"

// Asks the tool for the help of each algorithm in turn and looks in its stderr for fragments that
// must appear in a given order. The fragments are plain substrings, so the help around them may
// change freely, while the wording, line breaks and order inside a case are fixed. A table holds
// the cases and one loop runs them, so covering another algorithm takes only a new entry.
TEST(AlgoHelpRunTest, HelpSaysWhatARunNeeds) {
  struct Case {
    const char* algo;
    std::vector<std::string> lines;  // each in the help, in this order
  };
  // A fragment that joins a description to "(required" across a line break and 24 spaces ties the
  // mark to that option; "(required" alone could match the mark of another one. Left without its
  // closing bracket, as for the tumor sample of TNsnv, it accepts both "(required)" and "(required
  // when ...".
  const Case cases[] = {
      {"TNsnv",
       {"--normal_sample   Normal sample name\n                        (required when the input holds a normal",
        "--tumor_sample    Tumor sample name\n                        (required",
        "--detect_pon      Turn on PON VCF generation mode\n                        (the input's one sample is the tumor"}},
      {"TNhaplotyper", {"Normal sample name\n                        (required when", "Tumor sample name\n"
                                                                                        "                        (required"}},
      {"TNhaplotyper2",
       {"Tumor sample name\n                        (required", "INFO AF holds each ALT's",
        "The calls are unfiltered: every FILTER is \".\""}},
      {"Somalyx", {"Normal sample name\n                        (required when", "Tumor sample name\n"
                                                                                   "                        (required"}},
      {"TNsv", {"output.data.vcf.gz and output.mat.vcf.gz", "--tumor_sample is required"}},
      {"SVSolver", {"Input VCF file\n                        (required) single breakends", "--var_type bnd"}},
      // The calling mode takes its targets from the panel: the run refuses
      // --target with --pon, and the usage no longer shows them together.
      {"CNV",
       {"--algo CNV [algo_options] \\\n         --pon input_pon.h5 output_vcall\n", "output_vcall.tn.tsv",
        "Target file (Required)\n                        (to create a panel; with --pon or --coverage"}},
      {"TNcnv",
       {"--interval with the capture targets (BED) is required", "output.tsv.seg", "output.tsv.cr.param",
        "output.tsv.af.param", "output.tsv_normal.het", "output.tsv_tumor.het",
        "Input tangent normal file for the tumor sample.\n                        (required)",
        "Input CNV variant call result file for the tumor sample.\n                        (required)"}},
      {"ContaminationAssessment",
       {"Population vcf\n                        (required)", "CEU={A=0.30,G}",
        "Genotype vcf for input samples\n                        (required)"}},
      {"SequenceArtifactMetricsAlgo", {"artifact_metrics is a prefix", ".pre_adapter_summary_metrics", ".oxog_metrics"}},
      {"CoverageMetrics", {"prefix of the summaries", "depth.sample_summary"}},
      {"TNModelTrain",
       {"Model Parameter File\n                        (required) JSON with \"TruthVCF\" and \"InputVCF\"",
        "\"Model_Params_File\"", "\"FeaturesSNP\" and \"FeaturesINDEL\""}},
      {"TNModelApply", {"Model File\n                        (required)", "prediction\n                        (required)"}},
      {"DNAModelApply", {"Model File\n                        (required)", "prediction\n                        (required)"}},
      {"DNAModelTrain",
       {"--passthru --algo DNAModelTrain", "--param stencil.json stencil.model", "TRUTH and\n",
        "FORMAT GT:BD", "Model Stencil\n                        (required)",
        "Model hyperparameters\n                        (required) JSON object of LightGBM parameters"}},
      {"Germalyx", {"--model           Model file: a stencil that DNAModelTrain packaged"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.algo);
    const ToolResult r = runTool(KESTROVA_BINARY, {"-h", "--algo", c.algo});
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      // The search resumes at the start of the last match, not after its end, so two fragments may
      // overlap, but none may begin before the one listed ahead of it. With a match at offset 500
      // the next search begins at 500.
      at = r.err.find(line, at);
      // A miss has to end the test here: npos kept in `at` would make the following searches start
      // past the end and fail too. Algorithms after the failing one are then not tried.
      ASSERT_NE(at, std::string::npos) << "missing: " << line << "\n" << r.err;
    }
  }
}
