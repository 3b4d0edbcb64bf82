// English texts of the library's cards and rows, its group of forgotten
// games and the panel of the selected game.
export default {
  card: {
    readAgain: "Read again",
    readAgainHere: "Read again on this machine",
    forgetHere: "Forget on this machine",
    chooseApp: "Choose the app",
    appSet: "App set",
    appSetBody: "Play now starts {app}.",
    failedReadAgain: "Could not read this game again",
    failedApp: "Could not set the game's app",
    listLabel: "Your games",
  },
  forgottenGroup: {
    title: "Forgotten on this machine",
    note: "— still in your library everywhere else, saves untouched",
  },
  panel: {
    cloudFootprint: "Cloud footprint",
    versionsKept: "Versions kept",
    lastBackup: "Last backup",
    machines: "Machines",
    machinesHint: "where Pylora sees this game",
    readAgain: "Read again",
    forgetHere: "Forget here",
    openSaves: "Open saves",
    shareSave: "Share a save",
    more: "Manage and more",
    noMachine: "No machine yet",
  },
};
