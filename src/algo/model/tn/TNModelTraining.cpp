// TNModelTraining.cpp: TNModelTrain's training of one variant class: the
// shuffle and split of the collected rows, the rebalancing of a lopsided
// training set, the forest (one job, or one job per tree merged), and the
// cutoff that maximises Youden's index on the validation rows.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include <opencv2/core.hpp>

#include "algo/model/forest/ForestMerge.h"
#include "algo/model/tn/TNModelTrainAlgo.h"
#include "base/threads/ThreadCoop.h"

namespace model {

namespace {

// Trains the forest of one variant class and picks its cutoff. trainModel turns the collected rows
// into matrices, splits shuffled row numbers into training, validation and test lists, and evens
// out the training list if one label dominates. The forest is grown in one job or as one job per
// tree, and passes through its document form either way. evaluateCutoffs then scores the
// validation rows, and the best cutoff is kept with the forest. checkClass must have accepted the
// class beforehand.
std::mutex progressLock;

// The shuffle of the training: a swap with draw % (i + 1) for i = 1..n-1.
void shuffle(std::vector<int>& v, ShuffleRandom& random) {
  // Draws once per step even when nothing moves, so n rows use up n - 1 draws. For {0, 1, 2} with
  // draws 5 and 7: 5 % 2 = 1 leaves position 1 alone, then 7 % 3 = 1 swaps positions 2 and 1,
  // giving {0, 2, 1}.
  for (std::size_t i = 1; i < v.size(); ++i) {
    const std::size_t j = static_cast<std::size_t>(random.next()) % (i + 1);
    if (j != i) std::swap(v[i], v[j]);
  }
}

// Copies the rows in the order of the list. X, Y and M must be picked with the same list, or
// features, labels and missing marks would no longer line up.
cv::Mat pickRows(const cv::Mat& from, const std::vector<int>& rows) {
  cv::Mat out(static_cast<int>(rows.size()), from.cols, from.type());
  for (std::size_t i = 0; i < rows.size(); ++i) from.row(rows[i]).copyTo(out.row(static_cast<int>(i)));
  return out;
}

// Jobs read the threshold without the lock and test it again under it.
struct Progress {
  std::atomic<int>* counter;
  // The number of finished trees at which the next progress line is due.
  std::atomic<int> threshold;
  int step;
  int trees;
};

// One training job: a forest seeded with `seed`, its document in `slot`.
// The jobs share the training rows prepared once.
void trainForestJob(const ForestTrainingSet& rows, ForestParams params, int seed, std::string* slot,
                    Progress* progress) {
  // OpenCV's default generator belongs to the thread, so it is seeded inside the job. A tree then
  // depends on its seed and not on the worker that grows it or on what that worker did before.
  cv::setRNGSeed(seed);
  RandomForest forest;
  if (!forest.train(rows, params)) throw std::runtime_error("Failed to train model");
  *slot = writeForestDocument(forest);
  if (progress == nullptr) return;
  // The atomic increment gives each job a count of its own.
  const int done = ++*progress->counter;
  const int threshold = progress->threshold;
  if (done < threshold) return;
  std::lock_guard<std::mutex> lock(progressLock);
  // With 100 trees and a step of 10, the jobs finishing as 10th and 11th may both have read
  // threshold 10. The first to get the lock prints and sets 20; the other finds 20 here and leaves
  // without a second line.
  if (progress->threshold != threshold) return;
  std::fprintf(stderr, "progress %d%% \n", static_cast<int>(std::ceil(done * 100.0 / progress->trees)));
  // The cap keeps the final count reachable: with 25 trees and a step of 3, the threshold after 24
  // is 25, not 27.
  progress->threshold = std::min(threshold + progress->step, progress->trees);
}

}  // namespace

void TNModelTrainAlgo::checkClass(int k) const {
  const TNModelTrain::ClassRows& c = model_->result().classes[static_cast<std::size_t>(k)];
  const std::string cls = kVariantClasses[k];
  if (c.rows.empty())
    throw std::runtime_error(name() + ": No " + cls + " call was collected from the training VCFs: the " + cls +
                             " model cannot be trained.");
  const auto positives = std::count(c.labels.begin(), c.labels.end(), 1);
  // One label alone gives a forest nothing to separate and leaves sensitivity or specificity
  // without a denominator.
  if (positives == 0 || positives == static_cast<std::ptrdiff_t>(c.labels.size()))
    throw std::runtime_error(name() + ": All " + std::to_string(c.labels.size()) + " " + cls + " calls are " +
                             (positives == 0 ? "absent from" : "confirmed by") +
                             " the truth VCFs: the " + cls + " model needs calls of both kinds.");
}

void TNModelTrainAlgo::trainModel(int k) {
  const TNModelTrain::ClassRows& data = model_->result().classes[static_cast<std::size_t>(k)];
  const std::string cls = kVariantClasses[k];
  const int N = static_cast<int>(data.rows.size());
  // front() needs at least one row, which checkClass has established for this class.
  const int F = static_cast<int>(data.rows.front().size());
  // Filled by the constructor, not by Mat::zeros: a matrix expression goes
  // through a table OpenCV makes on first use without a lock, where two
  // trainings closing side by side meet.
  cv::Mat X(N, F, CV_64F, cv::Scalar(0)), Y(N, 1, CV_64F, cv::Scalar(0)), M(N, F, CV_8U, cv::Scalar(0));
  int P = 0;
  for (int i = 0; i < N; ++i) {
    const std::vector<double>& row = data.rows[static_cast<std::size_t>(i)];
    for (int f = 0; f < F && f < static_cast<int>(row.size()); ++f) {
      X.at<double>(i, f) = row[static_cast<std::size_t>(f)];
      // A missing value stays NaN in X and is marked 1 in M. The forest receives the mask with the
      // values, both in training and in prediction.
      if (std::isnan(row[static_cast<std::size_t>(f)])) M.at<std::uint8_t>(i, f) = 1;
    }
    Y.at<double>(i, 0) = data.labels[static_cast<std::size_t>(i)];
    if (data.labels[static_cast<std::size_t>(i)] == 1) ++P;
  }
  // The share of positives among all rows of the class, taken before the split; it decides on the
  // rebalancing below.
  const float fraction = static_cast<float>(static_cast<double>(P) / N);
  // Without a positive setting, each class uses the square root of its feature count, rounded up:
  // 10 features give 4.
  const int nactive = params_.nactiveVars >= 1 ? params_.nactiveVars
                                                : static_cast<int>(std::ceil(std::sqrt(static_cast<double>(F))));

  std::vector<int> order(static_cast<std::size_t>(N));
  for (int i = 0; i < N; ++i) order[static_cast<std::size_t>(i)] = i;
  shuffle(order, shuffleRandom_);
  std::vector<int> trainList, validationList, testList;
  const float p = trainingPercentage_;
  // The default split has no test rows: 11 rows give ceil(8.8) = 9 for training and 2 for
  // validation.
  if (p == 1.0f) {
    const auto ntrain = static_cast<std::size_t>(std::ceil(N * 0.8));
    trainList.assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(ntrain));
    validationList.assign(order.begin() + static_cast<std::ptrdiff_t>(ntrain), order.end());
  } else if (p > 1.0f) {
    // Above 1, the same rows both train the forest and choose the cutoff.
    trainList = validationList = order;
  } else {
    // With p = 0.5 and 11 rows, 6 go to training; of the remaining 5, validation gets 2 and test
    // gets 3. The min keeps float rounding from asking for more than N rows.
    const int ntrain = std::min(N, static_cast<int>(std::ceil(p * static_cast<float>(N))));
    const int rest = N - ntrain, half = rest / 2;
    trainList.assign(order.begin(), order.begin() + ntrain);
    validationList.assign(order.begin() + ntrain, order.begin() + ntrain + half);
    testList.assign(order.begin() + ntrain + half, order.end());
  }

  // Only the training list is changed; the validation and test lists keep the proportions they
  // were drawn with.
  if (static_cast<double>(fraction) < 0.2 || static_cast<double>(fraction) > 0.8) {
    if (tuning_)
      tuningStream_ << "WARNING: The input data are highly imbalanced." << " Positive cases percentage is: "
                    << fraction << " This might lead to prediction failure."
                    << " The software will rebalance the training sample." << std::endl;
    std::vector<int> positives, negatives;
    for (int r : trainList) (Y.at<double>(r, 0) == 1 ? positives : negatives).push_back(r);
    std::vector<int> balanced;
    if (positives.size() >= negatives.size()) {
      // The larger side is shuffled before it is cut, so the rows kept are a random choice, and it
      // keeps at most twice the smaller side. From 90 positives and 10 negatives, 20 and 10
      // remain. If the smaller side is empty, both end up empty and the check below throws.
      shuffle(positives, shuffleRandom_);
      positives.resize(std::min(positives.size(), 2 * negatives.size()));
      balanced = positives;
      balanced.insert(balanced.end(), negatives.begin(), negatives.end());
    } else {
      shuffle(negatives, shuffleRandom_);
      negatives.resize(std::min(negatives.size(), 2 * positives.size()));
      balanced = negatives;
      balanced.insert(balanced.end(), positives.begin(), positives.end());
    }
    // balanced holds copies, so positives and negatives still have their sizes for the note.
    trainList = std::move(balanced);
    if (tuning_)
      tuningStream_ << "REBALANCE: positive cases-" << positives.size() << " | negative cases-" << negatives.size()
                    << " | total-" << trainList.size() << std::endl;
  }
  if (trainList.empty())
    throw std::runtime_error(name() + ": No " + cls + " training row is left after the split by Training_Percentage " +
                             "and the rebalancing: the " + cls + " model cannot be trained.");
  if (tuning_)
    tuningStream_ << "Params used:" << " max depth: " << params_.maxDepth << ", "
                  << "min sample count: " << params_.minSampleCount << ", "
                  << "regression accuracy: " << params_.regressionAccuracy << ", "
                  << "use surrogates: " << params_.useSurrogates << ", "
                  << "max categories: " << params_.maxCategories << ", "
                  << "cal var importance: " << params_.calcVarImportance << ", "
                  << "nactive vars: " << nactive << ", "
                  << "max num of tree in the forest: " << params_.maxTrees << ", "
                  << "forest accuracy: " << params_.forestAccuracy << ", "
                  << "training sample number: " << trainList.size() << ", " << std::endl;

  // The conversion has to come before the rows are picked and scored: evaluateCutoffs reads X and
  // Y through float pointers.
  X.convertTo(X, CV_32F);
  Y.convertTo(Y, CV_32F);
  if (tuning_) {
    tuningStream_ << "Dimension of X " << X.rows << "," << X.cols << std::endl;
    tuningStream_ << "Dimension of Y " << Y.rows << "," << Y.cols << std::endl;
  }
  // X, Y and M stay whole, since the validation and test lists hold row numbers of the full
  // matrices.
  const cv::Mat Xt = pickRows(X, trainList), Yt = pickRows(Y, trainList), Mt = pickRows(M, trainList);
  if (tuning_) {
    tuningStream_ << "Dimension of X_train " << Xt.rows << "," << Xt.cols << std::endl;
    tuningStream_ << "Dimension of Y_train " << Yt.rows << "," << Yt.cols << std::endl;
  }

  ForestParams params = params_;
  params.nactiveVars = nactive;
  thread_coop* pool = context()->pool;
  const int workers = pool ? pool->workerCount() : 1;
  std::string document;
  const ForestTrainingSet rows(Xt, Yt, Mt);
  // A single worker grows all trees in one job from the first seed and reports no progress.
  if (workers <= 1) {
    trainForestJob(rows, params, treeSeeds_[0], &document, nullptr);
  } else {
    const int trees = params_.maxTrees;
    // The counter is shared by the classes, so it must restart or the second class would begin at
    // the first one's total.
    trainedTrees_ = 0;
    const int step = static_cast<int>(std::ceil(0.1 * trees));
    Progress progress;
    progress.counter = &trainedTrees_;
    progress.threshold = step;
    progress.step = step;
    progress.trees = trees;
    // Each job grows one tree; only the local copy changes, and params_ keeps the full count for
    // the next class.
    params.maxTrees = 1;
    std::vector<std::string> documents(static_cast<std::size_t>(trees));
    runTasks(pool, documents.size(), [&](std::size_t t) {
      // With 100 trees, tree 5 of class 1 takes seed 105. Each job writes its own slot, so the
      // documents need no lock and are merged in tree order, whichever job ends first.
      trainForestJob(rows, params, treeSeeds_[static_cast<std::size_t>(k * trees) + t], &documents[t], &progress);
    });
    document = mergeForestDocuments(documents);
  }
  TrainedForest& out = forests_[static_cast<std::size_t>(k)];
  out.forest = std::make_unique<RandomForest>();
  // Both paths read the forest back from its document, so the cutoff is chosen on the same form
  // that a single job or a merge yields.
  readForestDocument(document, *out.forest);
  out.modelType = "RF";

  std::vector<float> cutoffs, performance;
  // The step is added in double and rounded to float each time, so the values lie close to
  // multiples of 0.02 but need not equal them.
  for (float c = 0.02f; static_cast<double>(c) <= 0.98; c = static_cast<float>(static_cast<double>(c) + 0.02))
    cutoffs.push_back(c);
  evaluateCutoffs(*out.forest, X, M, Y, validationList, cutoffs, performance);
  float best = 0, bestPerformance = 0;
  // A cutoff must beat both 0 and the earlier ones, so a tie goes to the lower cutoff. NaN
  // compares false and cannot win; if no cutoff does better than 0, the result is 0.
  for (std::size_t i = 0; i < cutoffs.size(); ++i)
    if (performance[i] > bestPerformance) {
      best = cutoffs[i];
      bestPerformance = performance[i];
    }
  out.cutoff = best;
  if (!testList.empty()) {
    if (tuning_) tuningStream_ << "Testing data performance:-------" << std::endl;
    std::vector<float> testPerformance;
    // The test rows have no say in the cutoff; their figures go to the tuning notes.
    evaluateCutoffs(*out.forest, X, M, Y, testList, {best}, testPerformance);
  }
  if (tuning_) tuningStream_ << "*******Best cutoff chosen is " << best << std::endl;
}

void TNModelTrainAlgo::evaluateCutoffs(const RandomForest& forest, const cv::Mat& X, const cv::Mat& M,
                                       const cv::Mat& Y, const std::vector<int>& rows,
                                       const std::vector<float>& cutoffs, std::vector<float>& performance) {
  // Each row is predicted once and the value reused for every cutoff. The tasks write separate
  // ranges of this vector, which has its full size before they start.
  std::vector<float> predictions(rows.size());
  auto predictRange = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      predictions[i] = forest.predictProb(X.ptr<float>(rows[i]), M.ptr<std::uint8_t>(rows[i]));
  };
  thread_coop* pool = context()->pool;
  // Blocks of rows per task: each prediction is small.
  constexpr std::size_t kBlock = 1024;
  // The block count rounds up: 2500 rows make 3 blocks, the last ending at 2500 through the min,
  // and no rows make no block.
  runTasks(pool != nullptr && pool->workerCount() > 1 ? pool : nullptr, (rows.size() + kBlock - 1) / kBlock,
           [&](std::size_t b) { predictRange(b * kBlock, std::min(rows.size(), (b + 1) * kBlock)); });
  for (float c : cutoffs) {
    int TP = 0, TN = 0, FP = 0, FN = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // The comparison is strict: a probability equal to the cutoff counts as negative.
      const bool predicted = predictions[i] > c;
      const bool truth = static_cast<int>(Y.at<float>(rows[i], 0)) == 1;
      if (predicted == truth)
        ++(predicted ? TP : TN);
      else
        ++(predicted ? FP : FN);
    }
    const float sensitivity = static_cast<float>(TP) / static_cast<float>(TP + FN);
    const float specificity = static_cast<float>(TN) / static_cast<float>(TN + FP);
    // With TP 8, FN 2, TN 9 and FP 1 this is 0.8 + 0.9 - 1 = 0.7; a perfect split gives 1. If the
    // rows lack one of the labels, a division 0 / 0 makes it NaN.
    const float value = sensitivity + specificity - 1;
    // The values are appended, so the caller must pass an empty vector for performance[i] to
    // belong to cutoffs[i].
    performance.push_back(value);
    if (!tuning_) continue;
    // The ratios from here on serve the notes alone. When a cutoff predicts no positive, TP + FP
    // is 0 and NaN is written.
    const float precision = static_cast<float>(TP) / static_cast<float>(TP + FP);
    const float precision0 = static_cast<float>(TN) / static_cast<float>(TN + FN);
    tuningStream_ << "============prediction: TP " << TP << ", TN " << TN << ", FP " << FP << ", FN " << FN << "\n";
    tuningStream_ << "============cutoff is  " << c << "\n";
    tuningStream_ << "============performance is " << value << "\n";
    tuningStream_ << "1-PRECISION " << precision << std::endl;
    tuningStream_ << "1-RECALL " << sensitivity << std::endl;
    tuningStream_ << "1-Fscore " << 2 * sensitivity * precision / (sensitivity + precision) << std::endl;
    tuningStream_ << "0-PRECISION " << precision0 << std::endl;
    tuningStream_ << "0-RECALL " << specificity << std::endl;
    tuningStream_ << "0-Fscore " << 2 * specificity * precision0 / (specificity + precision0) << std::endl;
  }
}

}  // namespace model
