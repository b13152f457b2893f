export default {
  title: 'Brimholt2',
  subtitle: 'Lanzador del juego',
  nav: { register: 'Registro', support: 'Soporte', forum: 'Foro', home: 'Inicio', shop: 'Tienda' },
  news: { title: 'Noticias', loading: 'Cargando noticias...', error: 'No se pudieron cargar las noticias.', readMore: 'Leer más', tag: 'Noticias' },
  status: {
    waiting: 'Esperando...', checking: 'Comprobando archivos...', downloading: 'Descargando: {{file}}',
    complete: '¡Todos los archivos están actualizados!', error: 'Error: {{message}}', waiting_for_game: 'Esperando a que se cierre el juego...',
    verified: 'Todos los archivos verificados', launcherUpdate: 'Actualizando el lanzador a v{{version}}...',
  },
  buttons: {
    play: 'EMPEZAR JUEGO', retry: 'REINTENTAR', updating: 'ACTUALIZANDO...', settings: 'Ajustes', repair: 'Reparar',
    discord: 'Discord', website: 'Sitio web', minimize: 'Minimizar', close: 'Cerrar',
  },
  tooltip: { multiClient: 'Mantén CTRL + haz clic para abrir 2 clientes' },
  config: {
    title: 'Ajustes del juego', resolution: 'Resolución', windowMode: 'Modo de ventana', windowed: 'En ventana', fullscreen: 'Pantalla completa',
    brightness: 'Brillo', shadows: 'Sombras', shadowNone: 'Ninguna', shadowGround: 'Solo el suelo', shadowAll: 'Todas',
    effects: 'Efectos', effectsLow: 'Bajos', effectsMedium: 'Medios', effectsHigh: 'Altos', musicVolume: 'Volumen de la música',
    soundVolume: 'Volumen de los sonidos', language: 'Idioma', save: 'Guardar', cancel: 'Cancelar', loading: 'Cargando ajustes...',
    hint: 'Los cambios se aplican la próxima vez que se inicie el juego.', gameRunning: 'Cierra el juego antes de cambiar sus ajustes.',
    saveError: 'No se pudieron guardar los ajustes.', loadError: 'No se pudieron cargar los ajustes.',
  },
  language: {
    cz: 'Checo', de: 'Alemán', en: 'Inglés', es: 'Español', fr: 'Francés', gr: 'Griego',
    hu: 'Húngaro', it: 'Italiano', pl: 'Polaco', pt: 'Portugués', ro: 'Rumano', tr: 'Turco',
  },
  state: { updating: 'Actualizando', checking: 'Comprobando', ready: 'Listo', error: 'Error', waiting: 'En espera' },
};
