export default {
  title: 'Brimholt2',
  subtitle: 'Lanceur du jeu',
  nav: { register: 'Inscription', support: 'Assistance', forum: 'Forum', home: 'Accueil', shop: 'Boutique' },
  news: { title: 'Actualités', loading: 'Chargement des actualités...', error: 'Impossible de charger les actualités.', readMore: 'En savoir plus', tag: 'Actualités' },
  status: {
    waiting: 'En attente...', checking: 'Vérification des fichiers...', downloading: 'Téléchargement : {{file}}',
    complete: 'Tous les fichiers sont à jour !', error: 'Erreur : {{message}}', waiting_for_game: 'En attente de la fermeture du jeu...',
    verified: 'Tous les fichiers ont été vérifiés', launcherUpdate: 'Mise à jour du lanceur vers la v{{version}}...',
  },
  buttons: {
    play: 'DÉMARRER LE JEU', retry: 'RÉESSAYER', updating: 'MISE À JOUR...', settings: 'Paramètres', repair: 'Réparer',
    discord: 'Discord', website: 'Site web', minimize: 'Réduire', close: 'Fermer',
  },
  tooltip: { multiClient: 'Maintenez CTRL + cliquez pour ouvrir 2 clients' },
  config: {
    title: 'Paramètres du jeu', resolution: 'Résolution', windowMode: 'Mode d’affichage', windowed: 'Fenêtré', fullscreen: 'Plein écran',
    brightness: 'Luminosité', shadows: 'Ombres', shadowNone: 'Aucune', shadowGround: 'Sol uniquement', shadowAll: 'Toutes',
    effects: 'Effets', effectsLow: 'Bas', effectsMedium: 'Moyens', effectsHigh: 'Élevés', musicVolume: 'Volume de la musique',
    soundVolume: 'Volume des sons', language: 'Langue', save: 'Enregistrer', cancel: 'Annuler', loading: 'Chargement des paramètres...',
    hint: 'Les modifications prennent effet au prochain lancement du jeu.', gameRunning: 'Fermez le jeu avant de modifier ses paramètres.',
    saveError: 'Impossible d’enregistrer les paramètres.', loadError: 'Impossible de charger les paramètres.',
  },
  language: {
    cz: 'Tchèque', de: 'Allemand', en: 'Anglais', es: 'Espagnol', fr: 'Français', gr: 'Grec',
    hu: 'Hongrois', it: 'Italien', pl: 'Polonais', pt: 'Portugais', ro: 'Roumain', tr: 'Turc',
  },
  state: { updating: 'Mise à jour', checking: 'Vérification', ready: 'Prêt', error: 'Erreur', waiting: 'En attente' },
};
