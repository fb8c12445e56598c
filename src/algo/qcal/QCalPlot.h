// QCalPlot.h: the plot data of recalibration tables: reported against
// empirical quality per read group, covariate value and event, as CSV rows.
#pragma once
#include <string>

class IOHandle;
class ReadQualCal;

// The header line of a plot file, with its newline.
extern const char kQCalPlotHeader[];

// Writes the rows of one table loaded in plot form, labelled `label`
// ("Before", "After" or "QCal"). False when writing failed.
bool writeQCalPlotRows(const ReadQualCal& table, IOHandle& out, const std::string& label);
