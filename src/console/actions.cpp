// The operations of -c, -i, -e, -r and -p on the target chip object. The file operations (-d, -u,
// -o) are in actions_files.cpp.
#include "actions.h"

#include "actions_common.h"

#include "chiptypes.h"
#include "console.h"
#include "globlepara.h"
#include "myHelper.h"
#include "protocoltiming.h"
#include "targetfactory.h"

namespace isp {

using detail::chip;
using detail::pauseAfterReset;
using detail::status;

namespace {

// Wake-up attempts of -i before the run is given up and started over.
constexpr int kWakeUpAttempts = 11;
// READOUT UNPROTECT attempts of -p --drp.
constexpr int kReadUnprotectAttempts = 3;

} // namespace

Next ChipActions::refuse(const QString &line) {
    con() << line << Qt::endl;
    closePort();
    return Next::exit(1);
}

void ChipActions::setUp(const RunState &run) {
    BuildMap();
    pMCUChipObj.reset(); // the old object and its port go first
    pMCUChipObj = std::make_unique<MirxMCU>();
    basecommand &cmd = chip().Cmd;
    cmd.ComPortName = PortNumber;
    cmd.ComBaudRate = static_cast<BaudRateType>(BaudSpeed);
    cmd.ComDataBits = static_cast<DataBitsType>(DataBit);
    cmd.ComParity = static_cast<ParityType>(run.parity);
    cmd.ComStopBits = StopBitsOne;
    cmd.ComTimeout = static_cast<quint64>(kDefaultTimeoutMs);
    activated_ = false;
}

void ChipActions::closePort() {
    if (pMCUChipObj && chip().QZ_IsComOpen())
        chip().QZ_CloseCom();
}

void ChipActions::configurePort(const RunState &run) {
    chip().Cmd.setLinkProfile(run.fastLink ? mirx::fastProfile() : mirx::specifiedProfile());
    chip().QZ_SetComPara(PortNumber, static_cast<BaudRateType>(BaudSpeed),
                         static_cast<DataBitsType>(DataBit), static_cast<ParityType>(run.parity),
                         static_cast<StopBitsType>(StopBit));
    chip().QZ_SetComTimeout(run.timeoutMs);
}

// --- -c and -i ----------------------------------------------------------------------------------

Next ChipActions::openPort(RunState &run) {
    configurePort(run);
    if (chip().QZ_OpenCom() == 1) {
        status("opening port", true);
        return Next::goOn();
    }
    status("opening Port", false);
    con() << "Cannot open the com port, the port may \n be used by another application \n"
          << Qt::endl;
    closePort();
    keyPressStop(Prompt::WithLineEnd);
    return Next::exit(1);
}

void ChipActions::replaceTarget(const RunState &run, int chipType) {
    pMCUChipObj.reset(); // closes the port and releases its lock before the new object opens it
    pMCUChipObj = mirx::createTarget(chipType);
    configurePort(run);
    chip().QZ_OpenCom();
}

Next ChipActions::activate(RunState &run, const QString &model) {
    if (chip().QZ_IsComOpen()) {
        bool answered = false;
        for (int attempt = 0; attempt < kWakeUpAttempts && !answered; ++attempt)
            answered = chip().QZ_BL_Init() == basecommand::ResultOk;
        if (!answered) {
            con() << "no response, please review connection " << Qt::flush;
            closePort();
            con() << ", reset your device then press any key to continue \n" << Qt::endl;
            if (!keyPressStop(Prompt::WithLineEnd)) {
                con() << "No key pressed: the run is not started over" << Qt::endl;
                return Next::exit(1);
            }
            return Next::restart();
        }
        chip().QZ_SetComTimeout(run.timeoutMs);
    }
    status("activating device", true);

    if (chip().QZ_BL_GetMapDetails(model) == 0) {
        con() << "Please check the chip name..." << Qt::endl;
        closePort();
        return Next::exit(-1);
    }
    // The object's class follows the chip type of the model just found; a chip type with a class
    // of its own always gets a fresh object.
    const int chipType = chip().Map.ChipType;
    const mirx::TargetClass wanted = mirx::chipTypeFacts(chipType).targetClass;
    if (wanted != mirx::TargetClass::Base || mirx::targetClassOf(chip()) != wanted)
        replaceTarget(run, chipType);
    chip().QZ_BL_GetMapDetails(model);
    chip().QZ_SetComTimeout(run.timeoutMs);
    activated_ = true;
    return Next::goOn();
}

// --- -e -----------------------------------------------------------------------------------------

void ChipActions::eraseHeading() {
    con() << " ERASING ... " << Qt::endl;
}

Next ChipActions::eraseAll(RunState &) {
    if (chip().QZ_BL_EraseAll() == 0) {
        status("erasing all pages", false);
        closePort();
        keyPressStop(Prompt::Erase);
        return Next::exit(1);
    }
    status("erasing all pages", true);
    return Next::goOn();
}

Next ChipActions::erasePages(RunState &, long count, const std::vector<long> &codes) {
    MirxMCU &t = chip();
    const long pageCount = t.Map.PageCount;
    long below = 0;
    for (long c : codes) {
        if (c < 0) {
            // A negative code would reach the chip as a page number of 65535 (its low byte 255
            // for the one-byte ERASE): refused like any other malformed page list.
            con() << "The page list of --sec has a negative page code [" << c << "]" << Qt::endl;
            closePort();
            keyPressStop(Prompt::WithLineEnd);
            return Next::exit(1);
        }
        if (c < pageCount)
            ++below;
    }
    if (below > pageCount) {
        con() << "The page list of --sec has " << below << " codes below the page count "
              << pageCount << ", more than the chip has pages" << Qt::endl;
        closePort();
        keyPressStop(Prompt::WithLineEnd);
        return Next::exit(1);
    }

    t.ErasePageCount = 0;
    t.ErasePageList.assign(static_cast<size_t>(qMax<long>(pageCount, 0)), 0);
    for (long c : codes) {
        if (c < pageCount)
            t.ErasePageList[static_cast<size_t>(t.ErasePageCount++)] = static_cast<quint16>(c);
    }
    long erased = 0;
    for (int i = 0; i < t.ErasePageCount; ++i) {
        if (t.QZ_BL_ErasePage(static_cast<quint8>(1), &t.ErasePageList[static_cast<size_t>(i)]) !=
            0)
            ++erased;
    }
    if (erased != count) {
        status("erasing", false);
        closePort();
        keyPressStop(Prompt::Erase);
        return Next::exit(1);
    }
    QTextStream &out = con();
    out << "erasing " << count << " sectors : ";
    for (long c : codes)
        out << "<" << static_cast<quint16>(c) << ">";
    out << "           [OK]" << Qt::endl;
    return Next::goOn();
}

// --- -r -----------------------------------------------------------------------------------------

Next ChipActions::runCode(RunState &run) {
    const quint64 address = run.hasAddress ? run.address : chip().FlashStartAddr;
    if (chip().Cmd.QZ_GO(static_cast<unsigned long>(address)) == basecommand::ResultOk) {
        con() << "Your code is running..." << Qt::endl;
    } else {
        con() << "run fails " << Qt::endl;
        run.failed = true;
    }
    return Next::goOn();
}

// --- -p -----------------------------------------------------------------------------------------

void ChipActions::resetStep(RunState &run) {
    const bool awake = chip().QZ_BL_Init() == basecommand::ResultOk;
    status("reseting device", awake);
    if (!awake)
        run.failed = true;
}

void ChipActions::protect(RunState &run, Protection what) {
    basecommand &cmd = chip().Cmd;
    switch (what) {
    case Protection::EnableRead: {
        const bool ok = cmd.QZ_READOUT_PROTECT() == basecommand::ResultOk;
        status("enabling read protection", ok);
        run.failed = run.failed || !ok;
        pauseAfterReset(mirx::timing::kAfterReadProtectionChangeMs);
        resetStep(run);
        break;
    }
    case Protection::DisableRead: {
        bool ok = false;
        for (int attempt = 1; attempt <= kReadUnprotectAttempts && !ok; ++attempt) {
            ok = cmd.QZ_READOUT_PERM_UNPROTECT() == basecommand::ResultOk;
            if (!ok && attempt < kReadUnprotectAttempts)
                chip().QZ_BL_Init();
        }
        status("disabling read protection", ok);
        if (!ok) {
            run.failed = true;
            break;
        }
        pauseAfterReset(mirx::timing::kAfterReadProtectionChangeMs);
        resetStep(run);
        break;
    }
    case Protection::DisableWrite: {
        const bool ok = cmd.QZ_WRITE_PERM_UNPROTECT() == basecommand::ResultOk;
        status("disabling write protection", ok);
        run.failed = run.failed || !ok;
        pauseAfterReset(mirx::timing::kAfterWriteUnprotectMs);
        resetStep(run);
        break;
    }
    }
}

} // namespace isp
