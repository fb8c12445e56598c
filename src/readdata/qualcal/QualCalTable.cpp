// QualCalTable.cpp: the factory slot that the recalibration library fills.
#include "readdata/qualcal/QualCalTable.h"

#include <stdexcept>

// Keeps one process-wide factory pointer, which setFactory writes and create calls. As a
// function-local static it is ready on first use, so static initializers elsewhere can register in
// any order.
static QualCalTable::Factory& factorySlot() {
  static QualCalTable::Factory factory = nullptr;
  return factory;
}

QualCalTable::~QualCalTable() = default;

void QualCalTable::setFactory(Factory factory) { factorySlot() = factory; }

std::unique_ptr<QualCalTable> QualCalTable::create(const std::string& path) {
  Factory factory = factorySlot();
  if (!factory)
    throw std::runtime_error("Base quality recalibration tables are not supported by this program: " + path);
  return factory(path);
}
