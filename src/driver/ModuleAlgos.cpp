// ModuleAlgos.cpp: the algorithms the executable loads from modules beside it,
// registered under their names so that they list and create like the rest.
#include "algo/ModuleAlgoBuilder.h"

namespace {

ModuleAlgoBuilder pythonEntry("Python", "Python", "kestrova_python.so");
ModuleAlgoBuilder tnModelApplyEntry("TNModelApply", "TNModelApply", "kestrova_tnmodel.so");
ModuleAlgoBuilder tnModelTrainEntry("TNModelTrain", "_TNModelTrain_", "kestrova_tnmodel.so");

}  // namespace
