// The CoDeSys V2 converter's side files into the converter (the view list and the
// alarm-configuration parse) and the symbol table's export in export mode.
#include "app/program_wiring.h"

#include "codesys/cdsconv_sidefiles.h"
#include "core/config_record.h"
#include "data/tcr_table.h"

void PROGRAM_wireCodesysSideFiles() {
  CDSCONV_wireSideFiles();
  TCR_hooks().exportEntry = [](const char* name, const char* address, const char* fields) {
    if (cfg.export_en != 0) CDSCONV_appendTcrEntry(name, address, fields);
  };
}
