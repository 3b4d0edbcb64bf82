import type card from "./library-card-en";

// Textes français des cartes et lignes de la bibliothèque, de son groupe de
// jeux oubliés et du panneau du jeu choisi.
const fr: typeof card = {
  card: {
    readAgain: "Relire",
    readAgainHere: "Relire sur cette machine",
    forgetHere: "Oublier sur cette machine",
    chooseApp: "Choisir l'application",
    appSet: "Application choisie",
    appSetBody: "Jouer lance maintenant {app}.",
    failedReadAgain: "Impossible de relire ce jeu",
    failedApp: "Impossible de choisir l'application du jeu",
    listLabel: "Vos jeux",
  },
  forgottenGroup: {
    title: "Oubliés sur cette machine",
    note: "— toujours dans votre bibliothèque ailleurs, sauvegardes intactes",
  },
  panel: {
    cloudFootprint: "Place dans le cloud",
    versionsKept: "Versions gardées",
    lastBackup: "Dernière sauvegarde",
    machines: "Machines",
    machinesHint: "où Pylora voit ce jeu",
    readAgain: "Relire",
    forgetHere: "Oublier ici",
    openSaves: "Ouvrir les sauvegardes",
    shareSave: "Partager une sauvegarde",
    more: "Gérer et plus",
    noMachine: "Aucune machine pour l'instant",
  },
};

export default fr;
