// QualCalFilterRegistration.cpp: registers the recalibration read filter
// "QualCalFilter", whose class lives in the readdata layer.
#include "readdata/qualcal/QualCalFilter.h"

static TemplateReadFilterBuilder<QualCalFilter> qualCalFilterBuilder("QualCalFilter");
