/* cat_golden: the expected catalog rows, column heads and descriptions over the dictionary fixture, read from
 * catalog_golden.txt so that the driver tests and the end-to-end tests compare against one copy. */
#ifndef BRV_TESTS_DRV_ORA8_CAT_GOLDEN_H
#define BRV_TESTS_DRV_ORA8_CAT_GOLDEN_H

#include <fstream>
#include <string>

/* The text named name: the lines after its "== name" line up to the next one, each ended by a newline; a
 * marker text naming the miss when the file or the name is not there, so that the comparison fails. */
inline std::string cat_golden(const std::string &name)
{
    std::ifstream in(std::string(BRV_SOURCE_DIR) + "/tests/drv_ora8/catalog_golden.txt");
    std::string line, text;
    bool inside = false, found = false;
    while (std::getline(in, line)) {
        if (line.compare(0, 3, "== ") == 0) {
            inside = line.compare(3, std::string::npos, name) == 0;
            found = found || inside;
        } else if (inside) {
            text += line + "\n";
        }
    }
    return found ? text : "<no golden text " + name + ">";
}

#endif
