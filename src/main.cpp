// Entry point: picks the run mode from the command line, then runs the agent.
#include "app/Helper.h"
#include "app/RunMode.h"
#include "edition/DesktopModuleLoader.h"
#include "edition/StandardServices.h"
#include "platform/Bundle.h"
#include "platform/UserDirectories.h"
#include "platform/glib/GLibSlices.h"
#include "platform/glib/MainQueueGLib.h"
#include "platform/gtk/ApplicationGtk.h"
#include "platform/posix/DefaultsFile.h"
#include "platform/posix/HeapTrim.h"
#include "platform/pulse/AudioSystemPulse.h"
#include "selftests/SelfTests.h"
#include "updates/UpdateInstaller.h"

#include <cstdio>

namespace {

// The desktop edition's shell factory when the bundle asks for that edition and its module loads;
// otherwise the reason it does not (empty for the helper edition).
struct Edition {
    mirn::DesktopShellFactory makeDesktopShell;
    std::string problem;
};

Edition chooseEdition(const mirn::Bundle& bundle, bool desktopSelected,
                      mirn::DesktopShellServices services) {
    if (!desktopSelected)
        return {};
    auto module = mirn::DesktopModule::load(bundle.privateFrameworksDirectory() /
                                            mirn::desktopModuleFileName);
    if (!module.entry)
        return {nullptr, module.problem};
    return {module.factory(std::move(services)), {}};
}

int runApplication(int argc, char** argv) {
    mirn::takeGLibSlicesFromMalloc(argv);
    mirn::limitArenas();
    const auto& bundle = mirn::Bundle::main();
    // Neither edition draws with OpenGL: the desktop edition's web view renders its page in
    // software too (one page of text and artwork), which keeps the GL driver stack out of both
    // processes.
    bool desktopSelected = mirn::infoSelectsDesktopEdition(bundle.info());
    if (!mirn::ApplicationGtk::initialize(argc, argv, false)) {
        std::fprintf(stderr, "MirnAudioHelper: cannot open a display\n");
        return 1;
    }
    std::string identifier = bundle.identifier().value_or("brackel.MirnAudioHelper");
    if (auto name = mirn::json::string(bundle.info(), "CFBundleName"))
        mirn::ApplicationGtk::setDisplayName(*name);
    mirn::MainQueueGLib mainQueue;
    auto defaults = mirn::DefaultsFile::standard(identifier);
    mirn::ApplicationGtk application;
    mirn::AudioSystemPulse audioSystem(mainQueue, identifier);
    mirn::AudioDevice::install(&audioSystem, defaults.get());
    mirn::EditionPlatform platform{mainQueue, *defaults, application, bundle};
    auto edition = chooseEdition(bundle, desktopSelected, mirn::standardShellServices(platform));
    auto services = mirn::standardHelperServices(platform);
    services.makeDesktopShell = std::move(edition.makeDesktopShell);
    services.desktopProblem = std::move(edition.problem);
    auto helper = mirn::Helper::create(std::move(services));
    auto trim =
        mirn::trimHeapPeriodically(mainQueue, std::chrono::seconds(3), std::chrono::seconds(60));
    return application.run(*helper, identifier, argc, argv);
}

} // namespace

int main(int argc, char** argv) {
    auto mode = mirn::RunMode::from(std::vector<std::string>(argv, argv + argc));
    switch (mode.kind) {
    case mirn::RunMode::Kind::applyUpdate:
        return mirn::updates::apply(mode.files[0],
                                    mirn::userdirs::dataHome() / "BrackelMirn/Radio/Updates");
    case mirn::RunMode::Kind::updateSelfTest:
    case mirn::RunMode::Kind::selfTest:
        return mirn::runSelfTest(mode);
    case mirn::RunMode::Kind::application:
        break;
    }
    return runApplication(argc, argv);
}
